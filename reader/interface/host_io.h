// The reader's only way to the host's memory and the container's streams.
// "A seek or read that does not return exactly what was asked fails" is
// written here once.
#pragma once

#include <cstdint>

#include "mswreader/abi.h"

struct ReaderContext;

namespace msw {

void* hostAlloc(ReaderContext& ctx, uint32_t size);
void hostFree(ReaderContext& ctx, void* block);

// seek(documentHandle, offset, 0) returning exactly `offset` (never -1).
bool seekTo(ReaderContext& ctx, uint32_t offset);
// read(documentHandle, buffer, count) returning exactly `count`.
bool readExact(ReaderContext& ctx, void* buffer, uint32_t count);
// seekTo then readExact.
bool readAt(ReaderContext& ctx, uint32_t offset, void* buffer, uint32_t count);
// tell(documentHandle).
int32_t tellPos(ReaderContext& ctx);

// One piece of a text read in pieces: what was read and where the next
// piece starts.
struct PieceRead {
  int32_t count;  // bytes read; 0 = nothing was left to read
  int32_t nextFc;
};

// Reads the next piece of at most `capacity` of the `remaining` bytes at
// `from` into `buffer`. The container must then stand right behind them,
// where the next piece is read from. false on any failure; the caller's
// state is not touched, so the read may be tried again.
bool readPiece(ReaderContext& ctx, int32_t from, int32_t remaining,
               uint8_t* buffer, int32_t capacity, PieceRead& r);

}  // namespace msw
