// The text conversion loop.
//
// The loop is defined byte by byte: before each byte the structural step
// compares its fc with the header and footer starts and the current run
// starts, then the byte is translated. Run starts are met by equality only
// and fcs only grow within a call, so between the current byte and the next
// fc at which any of those comparisons can hold, nothing structural happens:
// such stretches are scanned for the few bytes that need translating (all
// below 32), and plain bytes are passed over sixteen or eight at a time.
// Captures (header and footer stretches inside the main text) are short and
// take the byte-by-byte path.
#include "text/text_loop.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "interface/host_io.h"
#include "interface/reader_context.h"
#include "text/structural.h"

namespace msw {
namespace {

enum ByteAction : uint8_t {
  kPlain = 0,
  kReplace,  // replaced in place, stays in the pending run
  kTab,
  kLineBreak,
  kPageBreak,
  kParaEnd,
  kPageNumber,
  kDate,
  kObject
};

struct ByteTable {
  uint8_t action[256];
  uint8_t replacement[256];
};

constexpr ByteTable makeByteTable(bool blankFifteen) {
  ByteTable t{};
  for (int b = 0; b < 256; ++b) {
    t.action[b] = kPlain;
    t.replacement[b] = static_cast<uint8_t>(b);
  }
  t.action[9] = kTab;
  t.action[11] = kLineBreak;
  t.action[12] = kPageBreak;
  t.action[13] = kParaEnd;
  t.action[2] = kPageNumber;
  t.action[3] = kDate;
  t.action[7] = kObject;
  t.action[17] = kReplace;
  t.replacement[17] = '-';
  const uint8_t blanks[] = {1, 4, 5, 6, 18, 31, 15};
  const int blankCount = blankFifteen ? 7 : 6;
  for (int k = 0; k < blankCount; ++k) {
    t.action[blanks[k]] = kReplace;
    t.replacement[blanks[k]] = ' ';
  }
  return t;
}

// Byte 15 is a blank only in FE06 text.
constexpr ByteTable kFE04Bytes = makeByteTable(false);
constexpr ByteTable kFE06Bytes = makeByteTable(true);

// Every byte that is not plain lies below 32, so the scan looks for bytes
// below 32 only and lets the table judge each one it finds.
constexpr uint8_t kFirstPrintable = 32;

#if defined(__SSE2__)
// Bit i set where byte i of the 16 at `at` is below 32: min(v, 31) == v
// exactly there (unsigned).
inline uint32_t controlMask(const uint8_t* at) {
  const __m128i limit = _mm_set1_epi8(kFirstPrintable - 1);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v)));
}

// Position of the first byte below 32 in [p, stop), or stop; p < stop. Loads
// may look past stop, never past the chunk; what they see there is masked.
inline int32_t findControl(const uint8_t* chunk, int32_t p, int32_t stop) {
  while (stop - p >= 32) {
    const uint32_t low = controlMask(chunk + p) | controlMask(chunk + p + 16)
                                                      << 16;
    if (low != 0) return p + std::countr_zero(low);
    p += 32;
  }
  while (p < stop) {
    if (kChunkBytes - p < 16) {
      while (p < stop && chunk[p] >= kFirstPrintable) ++p;
      return p;
    }
    uint32_t low = controlMask(chunk + p);
    const int32_t left = stop - p;
    if (left < 16) low &= (1u << left) - 1;
    if (low != 0) return p + std::countr_zero(low);
    p += 16;
  }
  return stop;
}
#else
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Nonzero when some byte of `w` is below 32; the lowest flagged byte is
// exact (borrows only reach the bytes above a true one).
inline uint64_t bytesBelow32(uint64_t w) {
  return (w - kOnes * kFirstPrintable) & ~w & kHighBits;
}

inline int32_t findControl(const uint8_t* chunk, int32_t p, int32_t stop) {
  if constexpr (std::endian::native == std::endian::little) {
    while (stop - p >= 8) {
      uint64_t word;
      std::memcpy(&word, chunk + p, sizeof word);
      const uint64_t low = bytesBelow32(word);
      if (low != 0) return p + (std::countr_zero(low) >> 3);
      p += 8;
    }
  }
  while (p < stop && chunk[p] >= kFirstPrintable) ++p;
  return p;
}
#endif

}  // namespace

bool capturing(const ReaderContext& ctx) {
  return ctx.text.capturingHeader != 0 || ctx.text.capturingFooter != 0;
}

namespace {

int32_t fcAt(const TextPass& pass, int32_t position) {
  return static_cast<int32_t>(static_cast<uint32_t>(pass.fcBase) +
                              static_cast<uint32_t>(position));
}

// The comparisons of the run-start step, without their effects.
bool runMayStartAt(const ReaderContext& ctx, int32_t fc) {
  const BinTableState& b = ctx.bins;
  const int32_t para = b.paras.runIndex;
  const int32_t chars = b.chars.runIndex;
  return (para >= 0 && para < b.paras.runCount &&
          b.paras.runs[para].startFc == fc) ||
         (chars >= 0 && chars < b.chars.runCount &&
          b.chars.runs[chars].startFc == fc);
}

// Reads the next chunk into TextChunk::bytes when the last one is used up,
// changing nothing else, so that a failed refill leaves the fill free to be
// made again. The first fill reads from the start of the text before its
// set-up has run.
bool readChunk(ReaderContext& ctx, bool first, PieceRead& r) {
  const TextState& t = ctx.text;
  r.count = 0;
  r.nextFc = 0;
  if (!first && t.chunkUsed != kChunkBytes) return true;
  const int32_t from = first ? static_cast<int32_t>(kTextStartFc) : t.readFc;
  return readPiece(ctx, from, t.remainingLength, ctx.chunk.bytes, kChunkBytes,
                   r);
}

void takeChunk(ReaderContext& ctx, const PieceRead& r) {
  if (r.count == 0) return;
  TextState& t = ctx.text;
  t.readFc = r.nextFc;
  t.consumedBytes += r.count;
  t.remainingLength -= r.count;
  t.chunkUsed = kChunkBytes - r.count;
  t.chunkPos = 0;
}

// The byte at pass.current is a 13 whose own tokens are out: the pending run
// restarts behind it, or behind a 10 that follows it in this call. That 10 is
// a byte of its own fc, so the run starts are checked on it (a run starting
// there would otherwise be missed together with every later run of its page);
// a capture cannot start on it.
int32_t skipLf(ReaderContext& ctx, TextPass& pass) {
  const int32_t next = pass.current + 1;
  pass.pending = next;
  if (next >= pass.end || ctx.chunk.bytes[next] != 10) return 1;
  pass.current = next;
  // Most 10s start nothing; only a possible match is worth the full step.
  if (runMayStartAt(ctx, fcAt(pass, next))) {
    syncText(ctx, pass, next);
    if (runStartStep(ctx, pass) == 0) return 0;
  }
  pass.pending = next + 1;
  return 1;
}

// Outside a capture: the byte at pass.current, whose action is not plain.
int32_t translate(ReaderContext& ctx, TextPass& pass, const ByteTable& table,
                  uint8_t action) {
  uint8_t* const chunk = ctx.chunk.bytes;
  const int32_t p = pass.current;
  if (action == kReplace) {
    chunk[p] = table.replacement[chunk[p]];
    return 1;
  }
  flushPending(ctx, pass);
  pass.pending = p + 1;
  switch (action) {
    case kTab:
      putU8(ctx, TK_TAB);
      putU8(ctx, pass.leader);
      break;
    case kLineBreak:
      putU8(ctx, TK_LINE_BREAK);
      break;
    case kPageBreak:
      putU8(ctx, TK_PAGE_BREAK);
      pageBreakStep(ctx);
      break;
    case kParaEnd:
      putU8(ctx, TK_PARA_END);
      return skipLf(ctx, pass);
    case kPageNumber:
      putFill(ctx, MSW_FIELD_PAGE_NUMBER, MSW_PAGE_NUMBER_FILL_BYTES);
      break;
    case kDate:
      putFill(ctx, MSW_FIELD_DATE, MSW_DATE_FILL_BYTES);
      break;
    case kObject:
      syncText(ctx, pass, p);
      return objectAnchor(ctx);
    default:
      break;
  }
  return 1;
}

// One byte exactly as the loop defines it: structural step, translation,
// advance, capture count.
int32_t convertOneByte(ReaderContext& ctx, TextPass& pass,
                       const ByteTable& table) {
  syncText(ctx, pass, pass.current);
  if (structuralStep(ctx, pass) == 0) return 0;
  const uint8_t byte = ctx.chunk.bytes[pass.current];
  if (capturing(ctx)) {
    // Captured bytes stay as they are; only a 13 matters.
    if (byte == 13) {
      captureEndAt13(ctx);
      if (skipLf(ctx, pass) == 0) return 0;
    }
  } else {
    const uint8_t action = table.action[byte];
    if (action != kPlain && translate(ctx, pass, table, action) == 0) return 0;
  }
  syncText(ctx, pass, pass.current + 1);
  captureCountStep(ctx, pass);
  pass.current += 1;
  return 1;
}

// Position of the first byte from pass.current on whose fc one of the
// structural comparisons can hold; pass.end when there is none.
int32_t nextEventPosition(const ReaderContext& ctx, const TextPass& pass) {
  const int64_t fc = ctx.text.currentFc;
  int64_t limit = pass.end;
  auto consider = [&](int32_t eventFc) {
    // Passed fcs never come back within a call.
    if (eventFc < fc) return;
    const int64_t position = pass.current + (eventFc - fc);
    if (position < limit) limit = position;
  };
  if (ctx.mode.inTextStream == 0) {
    if (ctx.doc.headerStartFc != -1) consider(ctx.doc.headerStartFc);
    if (ctx.doc.footerStartFc != -1) consider(ctx.doc.footerStartFc);
  }
  const BinTableState& b = ctx.bins;
  if (b.paras.runIndex >= 0 && b.paras.runIndex < b.paras.runCount) {
    consider(b.paras.runs[b.paras.runIndex].startFc);
  }
  if (b.chars.runIndex >= 0 && b.chars.runIndex < b.chars.runCount) {
    consider(b.chars.runs[b.chars.runIndex].startFc);
  }
  return static_cast<int32_t>(limit);
}

// Bytes pass.current .. stop - 1, outside a capture, none of them on an
// event fc (a 10 skipped behind a 13 at stop - 1 may lie on one; skipLf
// checks it).
int32_t convertQuiet(ReaderContext& ctx, TextPass& pass, const ByteTable& table,
                     int32_t stop) {
  const uint8_t* const chunk = ctx.chunk.bytes;
  int32_t p = pass.current;
  while (p < stop) {
    p = findControl(chunk, p, stop);
    if (p >= stop) break;
    const uint8_t action = table.action[chunk[p]];
    if (action == kPlain) {
      ++p;
      continue;
    }
    pass.current = p;
    if (translate(ctx, pass, table, action) == 0) return 0;
    p = pass.current + 1;
  }
  pass.current = p;
  return 1;
}

// Inside a capture: bytes pass.current .. stop - 1, none on an event fc,
// are only counted, up to the first 13 and, in FE06, short of the byte that
// reaches a stretch's end. False when not a byte could be taken so.
bool captureQuiet(ReaderContext& ctx, TextPass& pass, int32_t stop) {
  TextState& t = ctx.text;
  StructuralState& s = ctx.structure;
  const bool fe06 = ctx.doc.variant == kVariantFE06;
  const uint8_t* const chunk = ctx.chunk.bytes;
  const int32_t p = pass.current;
  int64_t limit = stop;
  if (fe06) {
    // The byte at q ends a stretch when the fc behind it reaches the end.
    auto before = [&](int32_t flag, int32_t endFc) {
      if (flag == 0) return;
      const int64_t last = static_cast<int64_t>(endFc) - 1 -
                           (static_cast<int64_t>(t.currentFc) - p);
      if (last < limit) limit = last;
    };
    before(t.capturingHeader, ctx.doc.headerEndFc);
    before(t.capturingFooter, ctx.doc.footerEndFc);
  }
  if (limit <= p) return false;
  const auto* found = static_cast<const uint8_t*>(
      std::memchr(chunk + p, 13, static_cast<size_t>(limit - p)));
  const int32_t q = found == nullptr ? static_cast<int32_t>(limit)
                                     : static_cast<int32_t>(found - chunk);
  if (q == p) return false;
  int32_t counted = q - p;
  if (fe06) {
    for (int32_t k = p; k < q; ++k) counted += chunk[k] == 10 ? 1 : 0;
  }
  if (t.capturingHeader != 0) s.headerCharCount += counted;
  if (t.capturingFooter != 0) s.footerCharCount += counted;
  pass.current = q;
  return true;
}

}  // namespace

void syncText(ReaderContext& ctx, const TextPass& pass, int32_t position) {
  TextState& t = ctx.text;
  t.currentFc = fcAt(pass, position);
  t.chunkUsed = pass.usedBase + position;
  t.chunkPos = position;
}

void flushPending(ReaderContext& ctx, TextPass& pass) {
  if (pass.current > pass.pending) {
    putText(ctx, ctx.chunk.bytes + pass.pending,
            static_cast<uint32_t>(pass.current - pass.pending));
  }
  pass.pending = pass.current;
}

void flushPendingDroppingLf(ReaderContext& ctx, TextPass& pass) {
  if (pass.current > pass.pending && ctx.chunk.bytes[pass.pending] == 10) {
    pass.pending += 1;
  }
  flushPending(ctx, pass);
}

int32_t fillPercent(int32_t consumed, int32_t total) {
  // An empty or negative total has nothing left to read: report the end so
  // that the host's loop stops. 64 bits: consumed x 100 passes 2^31 beyond
  // about 21 MB.
  if (total <= 0) return 100;
  return static_cast<int32_t>(static_cast<int64_t>(consumed) * 100 / total);
}

int32_t convertText(ReaderContext& ctx, int32_t* outBytes, int32_t* percent) {
  // A stream that stopped half way cannot be taken up again.
  if (ctx.mode.textFailed != 0) return 0;
  uint8_t* const start = ctx.out.cursor;
  const bool first = ctx.structure.firstFill != 0;
  PieceRead read{};
  if (!readChunk(ctx, first, read)) return 0;
  if (first) firstFillSetup(ctx);
  takeChunk(ctx, read);
  columnStep(ctx);
  if (convertChunk(ctx) == 0) {
    ctx.mode.textFailed = 1;
    return 0;
  }
  TextState& t = ctx.text;
  const int32_t done = fillPercent(t.consumedBytes, t.streamLength);
  *percent = done;
  endColumnStep(ctx, done);
  *outBytes = bytesWritten(ctx, start);
  return 1;
}

int32_t convertChunk(ReaderContext& ctx) {
  TextState& t = ctx.text;
  TextPass pass{};
  pass.current = t.chunkPos;
  pass.pending = t.chunkPos;
  int32_t count = kChunkBytes - t.chunkUsed;
  // Only reachable through a damaged state; never convert outside the chunk.
  if (t.chunkPos < 0 || t.chunkPos > kChunkBytes || count < 0) count = 0;
  if (count > kChunkBytes - t.chunkPos) count = kChunkBytes - t.chunkPos;
  pass.end = t.chunkPos + count;
  pass.fcBase = static_cast<int32_t>(static_cast<uint32_t>(t.currentFc) -
                                     static_cast<uint32_t>(t.chunkPos));
  pass.usedBase = t.chunkUsed - t.chunkPos;
  pass.leader = 0;

  const ByteTable& table =
      ctx.doc.variant == kVariantFE06 ? kFE06Bytes : kFE04Bytes;
  if (ctx.mode.streamStartPending != 0 && pass.current < pass.end) {
    ctx.mode.streamStartPending = 0;
    streamStartStep(ctx);
  }
  while (pass.current < pass.end) {
    const int32_t stop = nextEventPosition(ctx, pass);
    if (stop > pass.current) {
      if (!capturing(ctx)) {
        if (convertQuiet(ctx, pass, table, stop) == 0) return 0;
        syncText(ctx, pass, pass.current);
        continue;
      }
      // Inside a capture, plain bytes are only counted, a run at a time.
      if (captureQuiet(ctx, pass, stop)) {
        syncText(ctx, pass, pass.current);
        continue;
      }
    }
    if (convertOneByte(ctx, pass, table) == 0) return 0;
  }
  syncText(ctx, pass, pass.current);

  if (!capturing(ctx) && pass.current > pass.pending) {
    // A lone end-of-file mark is not text.
    const bool eofMark = pass.current - pass.pending == 1 &&
                         ctx.chunk.bytes[pass.pending] == 0x1A;
    if (!eofMark) flushPending(ctx, pass);
  }
  return 1;
}

}  // namespace msw
