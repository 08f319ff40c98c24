/*
 * Appends tokens to the host's buffer through one shared cursor, which setOutput must place before
 * any put; each put leaves it just past its own bytes.
 */
#include "text/tokens.h"

#include <cstring>

#include "interface/reader_context.h"

namespace msw {

void setOutput(ReaderContext& ctx, uint8_t* buffer) { ctx.out.cursor = buffer; }

void putU8(ReaderContext& ctx, uint8_t value) { *ctx.out.cursor++ = value; }

void putU32(ReaderContext& ctx, uint32_t value) {
  uint8_t* c = ctx.out.cursor;
  // Lowest byte first whatever the host's byte order: 258 goes out as 2, 1, 0, 0.
  c[0] = static_cast<uint8_t>(value);
  c[1] = static_cast<uint8_t>(value >> 8);
  c[2] = static_cast<uint8_t>(value >> 16);
  c[3] = static_cast<uint8_t>(value >> 24);
  ctx.out.cursor = c + 4;
}

void putText(ReaderContext& ctx, const uint8_t* bytes, uint32_t n) {
  putU8(ctx, TK_TEXT);
  // The length precedes the unterminated bytes, so 3 characters take 1 + 4 + 3 = 8.
  putU32(ctx, n);
  std::memcpy(ctx.out.cursor, bytes, n);
  ctx.out.cursor += n;
}

void putFill(ReaderContext& ctx, uint8_t kind, uint32_t count) {
  putU8(ctx, TK_FIELD);
  putU8(ctx, kind);
  putU8(ctx, MSW_FIELD_FORM_FILL);
  // The count itself is never written, only that many filler bytes.
  std::memset(ctx.out.cursor, MSW_FIELD_FILL_BYTE, count);
  ctx.out.cursor += count;
}

void putAnchor(ReaderContext& ctx, uint8_t kind) {
  putU8(ctx, TK_FIELD);
  putU8(ctx, kind);
  putU8(ctx, MSW_FIELD_FORM_ANCHOR);
  putU32(ctx, MSW_FIELD_ANCHOR_BODY);
}

int32_t bytesWritten(const ReaderContext& ctx, const uint8_t* buffer) {
  return static_cast<int32_t>(ctx.out.cursor - buffer);
}

}  // namespace msw
