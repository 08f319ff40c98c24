/*
 * Turns the host's allocator and the container calls into small helpers that work on the services
 * and document handle in the context head. Reads build up in layers: readPiece uses readAt, which
 * seeks and then reads, and the first inexact answer fails the whole chain. The container's
 * position is shared, so readAt seeks afresh before each read.
 */
#include "interface/host_io.h"

#include "interface/reader_context.h"

namespace msw {

void* hostAlloc(ReaderContext& ctx, uint32_t size) {
  HostMemory* memory = &ctx.head.services->memory;
  return memory->alloc(memory, size);
}

void hostFree(ReaderContext& ctx, void* block) {
  HostMemory* memory = &ctx.head.services->memory;
  memory->free(memory, block);
}

bool seekTo(ReaderContext& ctx, uint32_t offset) {
  const int32_t wanted = static_cast<int32_t>(offset);
  // An offset past 2^31 cannot be addressed; -1 must never pass as "exact".
  if (wanted < 0) return false;
  const int32_t got =
      ctx.head.containerIo.seek(ctx.head.documentHandle, wanted, MSW_SEEK_SET);
  return got == wanted;
}

bool readExact(ReaderContext& ctx, void* buffer, uint32_t count) {
  const int32_t wanted = static_cast<int32_t>(count);
  if (wanted < 0) return false;
  return ctx.head.containerIo.read(ctx.head.documentHandle, buffer, wanted) ==
         wanted;
}

bool readAt(ReaderContext& ctx, uint32_t offset, void* buffer, uint32_t count) {
  return seekTo(ctx, offset) && readExact(ctx, buffer, count);
}

int32_t tellPos(ReaderContext& ctx) {
  return ctx.head.containerIo.tell(ctx.head.documentHandle);
}

bool readPiece(ReaderContext& ctx, int32_t from, int32_t remaining,
               uint8_t* buffer, int32_t capacity, PieceRead& r) {
  r.count = 0;
  r.nextFc = 0;
  if (remaining <= 0) return true;
  // With 700 bytes remaining and a capacity of 512, this call reads 512 and the next one 188.
  const int32_t count = remaining > capacity ? capacity : remaining;
  if (!readAt(ctx, static_cast<uint32_t>(from), buffer,
              static_cast<uint32_t>(count))) {
    return false;
  }
  const int32_t at = tellPos(ctx);
  // Summed in 64 bits because from + count can pass the int32_t range.
  if (static_cast<int64_t>(at) != static_cast<int64_t>(from) + count) {
    return false;
  }
  r.count = count;
  r.nextFc = at;
  return true;
}

}  // namespace msw
