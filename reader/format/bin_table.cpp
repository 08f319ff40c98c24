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

// Reads the table into a temporary copy and keeps its page numbers; the
// table's fc values are never needed, pages are taken in entry order.
template <typename Run>
int32_t readBinTable(ReaderContext& ctx, PropertyPages<Run>& f, uint32_t offset,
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

template <typename Run>
int32_t loadBinTable(ReaderContext& ctx, PropertyPages<Run>& f, uint32_t offset,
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

int32_t decodeCharRun(ReaderContext& /*ctx*/, PropertyPages<CharRun>& p,
                      uint32_t runCount, uint32_t i) {
  if (!runFitsPage(runCount, i)) return 1;
  const Bytes page{p.page, kPageBytes};
  const uint32_t at = readU8(page, 4 * runCount + 4 + i);
  if (at == 0 || at >= kPageBytes) return 1;
  const uint32_t length = readU8(page, at);
  if (length == 0) return 1;
  if (length > kMaxCharPropertyBytes) return 0;
  // A record that runs past the page keeps the bytes up to byte 127.
  const uint32_t room = kRunCountByte - at;
  const uint32_t usable = length < room ? length : room;
  if (usable == 0) return 1;
  CharRun& run = p.runs[i];
  run.startFc = static_cast<int32_t>(readU32(page, 4 * i));
  decodeCharProperties(run, p.page + at + 1, usable);
  return 1;
}

int32_t decodeParaRun(ReaderContext& ctx, PropertyPages<ParaRun>& p,
                      uint32_t runCount, uint32_t i) {
  if (!runFitsPage(runCount, i)) return 1;
  const Bytes page{p.page, kPageBytes};
  ParaRun& run = p.runs[i];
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
  return decodeParaProperties(ctx, run, p.page + first, last - first + 1);
}

template <typename Run>
void sortRuns(Run* runs, int32_t count) {
  for (int32_t i = 1; i < count; ++i) {
    // Pages list their runs in order as a rule: a run already in place is
    // not copied out and back (a paragraph run holds its tab stops).
    if (runs[i - 1].startFc <= runs[i].startFc) continue;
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

// Loads the page at the cursor and decodes its runs. A page without a usable
// count fails, or, where `skipUncounted`, is passed over with the previous
// page's runs left in force.
template <typename Run>
int32_t loadPropertyPage(ReaderContext& ctx, PropertyPages<Run>& p,
                         int32_t (*decodeRun)(ReaderContext&,
                                              PropertyPages<Run>&, uint32_t,
                                              uint32_t),
                         bool skipUncounted) {
  if (!readPage(ctx, p.pageNumbers, p.pageCursor, p.page)) return 0;
  const uint32_t count = p.page[kRunCountByte];
  if (count == 0 || count > kMaxRunsPerPage) return skipUncounted ? 1 : 0;
  std::memset(p.runs, 0, sizeof p.runs);
  p.runCount = static_cast<int32_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    p.runIndex = static_cast<int32_t>(i);
    if (decodeRun(ctx, p, count, i) == 0) return 0;
  }
  sortRuns(p.runs, p.runCount);
  p.runIndex = firstPendingRun(p.runs, p.runCount);
  ++p.pageCursor;
  return 1;
}

}  // namespace

int32_t loadCharBinTable(ReaderContext& ctx, uint32_t offset, uint32_t length) {
  return loadBinTable(ctx, ctx.bins.chars, offset, length, loadCharPage);
}

int32_t loadParaBinTable(ReaderContext& ctx, uint32_t offset, uint32_t length) {
  return loadBinTable(ctx, ctx.bins.paras, offset, length, loadParaPage);
}

int32_t loadCharPage(ReaderContext& ctx) {
  return loadPropertyPage(ctx, ctx.bins.chars, decodeCharRun, false);
}

int32_t loadParaPage(ReaderContext& ctx) {
  return loadPropertyPage(ctx, ctx.bins.paras, decodeParaRun, true);
}

}  // namespace msw
