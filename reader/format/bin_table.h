// Bin tables and property pages: one page of each kind in memory, its runs
// decoded and sorted.
#pragma once

#include <cstdint>

#include "format/char_props.h"
#include "format/para_props.h"

struct ReaderContext;

namespace msw {

constexpr uint32_t kPageBytes = MN0_PAGE_BYTES;
constexpr int32_t kMaxRunsPerPage = MN0_RUNS_PER_PAGE;

struct BinTableState {
  uint8_t* charRawTable;  // only while loadCharBinTable runs
  int16_t charEntryCount;
  int32_t charPageCount;
  int32_t charPageCursor;  // index of the next page to load
  int32_t* charPageNumbers;
  uint8_t* paraRawTable;
  int16_t paraEntryCount;
  int32_t paraPageCount;
  int32_t paraPageCursor;
  int32_t* paraPageNumbers;
  uint8_t charPage[kPageBytes];
  CharRun charRuns[kMaxRunsPerPage];
  int32_t charRunIndex;
  int32_t charRunCount;
  uint8_t paraPage[kPageBytes];
  ParaRun paraRuns[kMaxRunsPerPage];
  int32_t paraRunIndex;
  int32_t paraRunCount;
};

int32_t loadCharBinTable(ReaderContext& ctx, uint32_t offset, uint32_t length);
int32_t loadParaBinTable(ReaderContext& ctx, uint32_t offset, uint32_t length);
// Load the page at the cursor; the caller guarantees 0 <= cursor < count.
int32_t loadCharPage(ReaderContext& ctx);
int32_t loadParaPage(ReaderContext& ctx);

}  // namespace msw
