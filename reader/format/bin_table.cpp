// Bin tables and property pages. Character and paragraph pages share the
// layout and differ only in how a run's record is judged.
#include "format/bin_table.h"

#include <cstring>

#include "interface/host_io.h"
#include "interface/le_read.h"
#include "interface/reader_context.h"

namespace msw {

namespace {

// Byte 127 holds the run count and is the last byte a record may use.
constexpr uint32_t kRunCountByte = MN0_PAGE_RUN_COUNT_BYTE;
constexpr uint32_t kBinTableFcBytes = MN0_BIN_FC_BYTES;
constexpr uint32_t kBinTableEntryBytes = MN0_BIN_ENTRY_BYTES;
constexpr uint32_t kBinTableMinBytes = kBinTableFcBytes + kBinTableEntryBytes;
constexpr uint32_t kParaRecordSkipBytes = MN0_PARA_RECORD_SKIP_BYTES;
constexpr uint32_t kParaRecordMinLength = MN0_PARA_RECORD_SKIP_BYTES;

// The fields that differ between the two kinds of bin table.
struct BinFields {
  uint8_t*& rawTable;
  int16_t& entryCount;
  int32_t& pageCount;
  int32_t& pageCursor;
  int32_t*& pageNumbers;
};

BinFields charFields(BinTableState& b) {
  return {b.charRawTable, b.charEntryCount, b.charPageCount, b.charPageCursor,
          b.charPageNumbers};
}

BinFields paraFields(BinTableState& b) {
  return {b.paraRawTable, b.paraEntryCount, b.paraPageCount, b.paraPageCursor,
          b.paraPageNumbers};
}

// Reads the table into a temporary copy and keeps its page numbers; the
// table's fc values are never needed, pages are taken in entry order.
int32_t readBinTable(ReaderContext& ctx, BinFields f, uint32_t offset,
                     uint32_t length, bool& hasPages) {
  hasPages = false;
  f.rawTable = static_cast<uint8_t*>(hostAlloc(ctx, length));
  if (f.rawTable == nullptr) return 0;
  std::memset(f.rawTable, 0, length);
  if (!readAt(ctx, offset, f.rawTable, length)) return 0;

  const uint32_t n = length < kBinTableMinBytes
                         ? 0
                         : (length - kBinTableFcBytes) / kBinTableEntryBytes;
  f.entryCount = static_cast<int16_t>(n);
  if (n == 0) return 1;

  // n < 2^14 since the length is a u16, so n * 4 cannot overflow.
  f.pageNumbers = static_cast<int32_t*>(hostAlloc(ctx, n * 4));
  if (f.pageNumbers == nullptr) return 0;
  std::memset(f.pageNumbers, 0, n * 4);
  f.pageCursor = 0;
  f.pageCount = static_cast<int32_t>(n);
  const Bytes table{f.rawTable, length};
  const uint32_t numbersAt = 4 * n + 4;
  for (uint32_t i = 0; i < n; ++i) {
    f.pageNumbers[i] = readU16(table, numbersAt + 2 * i);
  }
  hasPages = true;
  return 1;
}

int32_t loadBinTable(ReaderContext& ctx, BinFields f, uint32_t offset,
                     uint32_t length, int32_t (*loadPage)(ReaderContext&)) {
  bool hasPages = false;
  int32_t result = readBinTable(ctx, f, offset, length, hasPages);
  if (result != 0 && hasPages) result = loadPage(ctx);
  // The copy never outlives the loader, whatever happened.
  hostFree(ctx, f.rawTable);
  f.rawTable = nullptr;
  return result;
}

bool readPage(ReaderContext& ctx, const int32_t* pageNumbers, int32_t cursor,
              uint8_t* page) {
  const uint32_t number = static_cast<uint32_t>(pageNumbers[cursor]);
  return readAt(ctx, number * kPageBytes, page, kPageBytes);
}

// A run whose fc entry or record-offset byte would reach the count byte
// cannot be described by the page; it is left out.
bool runFitsPage(uint32_t runCount, uint32_t i) {
  return 4 * i + 3 < kRunCountByte && 4 * runCount + 4 + i < kRunCountByte;
}

int32_t decodeCharRun(BinTableState& b, uint32_t runCount, uint32_t i) {
  if (!runFitsPage(runCount, i)) return 1;
  const Bytes page{b.charPage, kPageBytes};
  const uint32_t at = readU8(page, 4 * runCount + 4 + i);
  if (at == 0 || at >= kPageBytes) return 1;
  const uint32_t length = readU8(page, at);
  if (length == 0) return 1;
  if (length > kMaxCharPropertyBytes) return 0;
  // A record that runs past the page keeps the bytes up to byte 127.
  const uint32_t room = kRunCountByte - at;
  const uint32_t usable = length < room ? length : room;
  if (usable == 0) return 1;
  CharRun& run = b.charRuns[i];
  run.startFc = static_cast<int32_t>(readU32(page, 4 * i));
  decodeCharProperties(run, b.charPage + at + 1, usable);
  return 1;
}

int32_t decodeParaRun(ReaderContext& ctx, uint32_t runCount, uint32_t i) {
  BinTableState& b = ctx.bins;
  if (!runFitsPage(runCount, i)) return 1;
  const Bytes page{b.paraPage, kPageBytes};
  ParaRun& run = b.paraRuns[i];
  const uint32_t at = readU8(page, 4 * runCount + 4 + i);
  // No record: the run stands, with the default paragraph values.
  if (at == 0) {
    run.startFc = static_cast<int32_t>(readU32(page, 4 * i));
    return 1;
  }
  if (at >= kPageBytes) return 1;
  const uint32_t length = readU8(page, at);
  if (length == kParaRecordMinLength) return 1;
  if (length < kParaRecordMinLength) return 0;
  run.startFc = static_cast<int32_t>(readU32(page, 4 * i));
  // Codes run from at + 4 to at + length, cut at byte 127.
  const uint32_t first = at + 1 + kParaRecordSkipBytes;
  const uint32_t last =
      at + length < kRunCountByte ? at + length : kRunCountByte;
  if (first > last) return 1;
  return decodeParaProperties(ctx, run, b.paraPage + first, last - first + 1);
}

template <typename Run>
void sortRuns(Run* runs, int32_t count) {
  for (int32_t i = 1; i < count; ++i) {
    const Run moving = runs[i];
    int32_t j = i;
    for (; j > 0 && runs[j - 1].startFc > moving.startFc; --j) {
      runs[j] = runs[j - 1];
    }
    runs[j] = moving;
  }
}

// Left-out runs keep start 0 and sort to the front; they are never met.
template <typename Run>
int32_t firstPendingRun(const Run* runs, int32_t count) {
  int32_t i = 0;
  while (i < count && runs[i].startFc == 0) ++i;
  return i;
}

}  // namespace

int32_t loadCharBinTable(ReaderContext& ctx, uint32_t offset, uint32_t length) {
  return loadBinTable(ctx, charFields(ctx.bins), offset, length, loadCharPage);
}

int32_t loadParaBinTable(ReaderContext& ctx, uint32_t offset, uint32_t length) {
  return loadBinTable(ctx, paraFields(ctx.bins), offset, length, loadParaPage);
}

int32_t loadCharPage(ReaderContext& ctx) {
  BinTableState& b = ctx.bins;
  if (!readPage(ctx, b.charPageNumbers, b.charPageCursor, b.charPage)) {
    return 0;
  }
  const uint32_t count = b.charPage[kRunCountByte];
  if (count == 0 || count > kMaxRunsPerPage) return 0;
  std::memset(b.charRuns, 0, sizeof b.charRuns);
  b.charRunCount = static_cast<int32_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    b.charRunIndex = static_cast<int32_t>(i);
    if (decodeCharRun(b, count, i) == 0) return 0;
  }
  sortRuns(b.charRuns, b.charRunCount);
  b.charRunIndex = firstPendingRun(b.charRuns, b.charRunCount);
  ++b.charPageCursor;
  return 1;
}

int32_t loadParaPage(ReaderContext& ctx) {
  BinTableState& b = ctx.bins;
  if (!readPage(ctx, b.paraPageNumbers, b.paraPageCursor, b.paraPage)) {
    return 0;
  }
  // A paragraph page without a usable count is passed over: the runs of the
  // previous page stay in force.
  const uint32_t count = b.paraPage[kRunCountByte];
  if (count == 0 || count > kMaxRunsPerPage) return 1;
  std::memset(b.paraRuns, 0, sizeof b.paraRuns);
  b.paraRunCount = static_cast<int32_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    b.paraRunIndex = static_cast<int32_t>(i);
    if (decodeParaRun(ctx, count, i) == 0) return 0;
  }
  sortRuns(b.paraRuns, b.paraRunCount);
  b.paraRunIndex = firstPendingRun(b.paraRuns, b.paraRunCount);
  ++b.paraPageCursor;
  return 1;
}

}  // namespace msw
