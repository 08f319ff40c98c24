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

}  // namespace msw
