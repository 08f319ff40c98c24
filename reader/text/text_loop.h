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
  int32_t chunkUsed;  // 3072 = used up
  int32_t chunkPos;
  uint8_t chunk[kChunkBytes];
};

// One chunk of the current text stream; stores the byte count and percentage
// on success only. 1 or 0.
int32_t convertText(ReaderContext& ctx, int32_t* outBytes, int32_t* percent);

}  // namespace msw
