// The text conversion loop over the main text or an in-text stream.
#pragma once

#include <cstdint>

#include "mswreader/abi.h"

struct ReaderContext;

namespace msw {

constexpr int32_t kChunkBytes = MSW_TEXT_CHUNK_BYTES;

struct TextState {
  int32_t readFc;
  int32_t remainingLength;
  int32_t consumedBytes;
  int32_t currentFc;
  int32_t capturingHeader;
  int32_t capturingFooter;
  int32_t streamLength;
  int32_t chunkUsed;  // bytes: of the 3072, those not left to convert
  int32_t chunkPos;
};

// The chunk in memory. Every fill converts it to its end, so nothing of it is
// kept across a stream switch.
struct TextChunk {
  uint8_t bytes[kChunkBytes];
};

// What one call keeps while it converts its chunk; never kept between calls.
// Positions index TextChunk::bytes. currentFc, chunkUsed and chunkPos move in
// lockstep with the current byte, so they are derived from it (syncText)
// rather than stepped one by one.
struct TextPass {
  int32_t pending;   // first byte of the pending text run
  int32_t current;   // the byte being converted
  int32_t end;       // one past the last byte this call converts
  int32_t fcBase;    // currentFc - chunkPos
  int32_t usedBase;  // chunkUsed - chunkPos
  uint8_t leader;    // carried by TK_TAB; set at paragraph run starts
};

// One chunk of the current text stream; stores the byte count and percentage
// on success only. 1 or 0.
// A refill that fails (seek, read or tell) changes nothing and may be tried
// again; any other failure leaves the stream failed, and so do later fills.
int32_t convertText(ReaderContext& ctx, int32_t* outBytes, int32_t* percent);
// The bytes of the chunk in memory, from chunkPos on. 0 when a property page
// or an object anchor fails, the state then standing inside the chunk.
int32_t convertChunk(ReaderContext& ctx);

// Puts currentFc, chunkUsed and chunkPos on chunk position `position`.
void syncText(ReaderContext& ctx, const TextPass& pass, int32_t position);
// Writes the pending run (if any) as TK_TEXT; it restarts at the current byte.
void flushPending(ReaderContext& ctx, TextPass& pass);
// As flushPending, but a leading 10 (the rest of a CR LF split by a chunk
// boundary or left behind a stretch) is dropped first.
void flushPendingDroppingLf(ReaderContext& ctx, TextPass& pass);
// A header or footer stretch of the main text is being passed over.
bool capturing(const ReaderContext& ctx);

// Percentage of `consumed` over `total`; a total of 0 or less counts as done.
int32_t fillPercent(int32_t consumed, int32_t total);

}  // namespace msw
