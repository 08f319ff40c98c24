// The token writer: the output cursor into the host's buffer. No bound check:
// the host sizes its buffer with MSW_MAX_FILL_BYTES.
#pragma once

#include <cstdint>

#include "mswreader/abi.h"

struct ReaderContext;

namespace msw {

struct TokenWriter {
  uint8_t* cursor;
};

void setOutput(ReaderContext& ctx, uint8_t* buffer);
void putU8(ReaderContext& ctx, uint8_t value);
void putU32(ReaderContext& ctx, uint32_t value);
// TK_TEXT; callers never pass n = 0.
void putText(ReaderContext& ctx, const uint8_t* bytes, uint32_t n);
// TK_FIELD form 0: kind, then `count` placeholder bytes.
void putFill(ReaderContext& ctx, uint8_t kind, uint32_t count);
// TK_FIELD form 2 (header or footer anchor).
void putAnchor(ReaderContext& ctx, uint8_t kind);
int32_t bytesWritten(const ReaderContext& ctx, const uint8_t* buffer);

}  // namespace msw
