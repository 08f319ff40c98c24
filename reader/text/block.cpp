// Header and footer text blocks: plain text with '&' codes for the page
// number and the date, converted one 512-byte piece per fill.
#include "text/block.h"

#include "interface/host_io.h"
#include "interface/reader_context.h"
#include "text/text_loop.h"
#include "text/tokens.h"

namespace msw {
namespace {

constexpr uint8_t kAmpersand = 0x26;
constexpr uint8_t kLineBreak = 11;
constexpr uint8_t kSoftHyphen = 17;
constexpr uint8_t kHardSpace = 31;
constexpr uint8_t kEndOfFile = 0x1A;

// Reads the next piece when the last one is used up. 1, or 0 when the
// container does not deliver exactly what was asked or does not then stand
// behind it (the fields keep their values, so the fill may be made again).
int32_t refillBlock(ReaderContext& ctx) {
  BlockState& b = ctx.block;
  if (b.blockUsed != kBlockPieceBytes) return 1;
  PieceRead r;
  if (!readPiece(ctx, b.blockReadFc, b.blockRemaining, b.blockBuffer,
                 kBlockPieceBytes, r)) {
    return 0;
  }
  if (r.count == 0) return 1;
  const int32_t n = r.count;
  b.blockReadFc = r.nextFc;
  b.blockConsumed += n;
  b.blockRemaining -= n;
  b.blockUsed = kBlockPieceBytes - n;
  b.blockPos = 0;
  return 1;
}

// The code an '&' forms with the byte after it; returns where the pending
// run restarts.
int32_t applyCode(ReaderContext& ctx, uint8_t code, int32_t codePos) {
  switch (code) {
    case kAmpersand:
      return codePos;  // the second '&' opens the next run
    case 'd':
      putFill(ctx, MSW_FIELD_DATE, MSW_DATE_FILL_BYTES);
      break;
    case 'p':
      putFill(ctx, MSW_FIELD_PAGE_NUMBER, MSW_PAGE_NUMBER_FILL_BYTES);
      break;
    default:
      break;  // unknown codes vanish with their '&'
  }
  return codePos + 1;
}

void flush(ReaderContext& ctx, const uint8_t* buffer, int32_t from,
           int32_t to) {
  if (to > from) putText(ctx, buffer + from, static_cast<uint32_t>(to - from));
}

}  // namespace

int32_t convertBlock(ReaderContext& ctx, int32_t* outBytes, int32_t* percent) {
  uint8_t* const start = ctx.out.cursor;
  if (refillBlock(ctx) == 0) return 0;

  BlockState& b = ctx.block;
  uint8_t* const buf = b.blockBuffer;
  const int32_t end = b.blockPos + (kBlockPieceBytes - b.blockUsed);
  int32_t p = b.blockPos;
  int32_t o = p;

  if (b.carriedAmpersand != 0) {
    // An '&' that ended the last piece takes this piece's first byte as its
    // code; with no piece left it is dropped.
    b.carriedAmpersand = 0;
    if (p < end) {
      o = applyCode(ctx, buf[p], p);
      ++p;
    }
  }

  while (p < end) {
    const uint8_t c = buf[p];
    if (c == kAmpersand) {
      flush(ctx, buf, o, p);
      if (end - p == 1) {
        // Only the piece's own bytes may be read: the next piece completes
        // the code, and the end of the block drops it.
        b.carriedAmpersand = b.blockRemaining > 0 ? 1 : 0;
        o = p = end;
        break;
      }
      o = applyCode(ctx, buf[p + 1], p + 1);
      p += 2;
    } else if (c == kLineBreak) {
      flush(ctx, buf, o, p);
      putU8(ctx, TK_LINE_BREAK);
      o = ++p;
    } else {
      if (c == kSoftHyphen) buf[p] = '-';
      if (c == kHardSpace) buf[p] = ' ';
      ++p;
    }
  }

  if (!(p - o == 1 && buf[o] == kEndOfFile)) flush(ctx, buf, o, p);
  b.blockUsed += p - b.blockPos;
  b.blockPos = p;

  // A block of length 0 is complete before it starts.
  *percent = fillPercent(b.blockConsumed, b.blockLength);
  *outBytes = bytesWritten(ctx, start);
  return 1;
}

}  // namespace msw
