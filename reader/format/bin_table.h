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

// One kind of property page: the page numbers from its bin table, the page
// in memory and its runs, decoded and sorted.
template <typename Run>
struct PropertyPages {
  uint8_t* rawTable;  // only while the bin table loader runs
  int16_t entryCount;
  int32_t pageCount;
  int32_t pageCursor;  // index of the next page to load
  int32_t* pageNumbers;
  uint8_t page[kPageBytes];
  Run runs[kMaxRunsPerPage];
  int32_t runIndex;
  int32_t runCount;
};

struct BinTableState {
  PropertyPages<CharRun> chars;
  PropertyPages<ParaRun> paras;
};

int32_t loadCharBinTable(ReaderContext& ctx, uint32_t offset, uint32_t length);
int32_t loadParaBinTable(ReaderContext& ctx, uint32_t offset, uint32_t length);
// Load the page at the cursor; the caller guarantees 0 <= cursor < count.
int32_t loadCharPage(ReaderContext& ctx);
int32_t loadParaPage(ReaderContext& ctx);

}  // namespace msw
