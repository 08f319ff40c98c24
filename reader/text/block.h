// The converter of header and footer text blocks.
#pragma once

#include <cstdint>

#include "mswreader/abi.h"

struct ReaderContext;

namespace msw {

constexpr int32_t kBlockPieceBytes = MSW_BLOCK_PIECE_BYTES;

struct BlockState {
  int32_t blockReadFc;
  int32_t blockRemaining;
  int32_t blockConsumed;
  int32_t blockLength;
  uint8_t blockBuffer[kBlockPieceBytes];
  int32_t blockUsed;  // bytes: of the 512, those not left to convert
  int32_t blockPos;
  // An '&' that ended the previous piece: the next piece's first byte
  // completes its code.
  int32_t carriedAmpersand;
};

int32_t convertBlock(ReaderContext& ctx, int32_t* outBytes, int32_t* percent);

}  // namespace msw
