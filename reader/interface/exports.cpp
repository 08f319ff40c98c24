// The entry table, the context's lifetime and the fill pump.
#include <cstring>

#include "interface/host_io.h"
#include "interface/reader_context.h"

using namespace msw;

extern "C" {

// A context from allocateContext has to pass through initDoc successfully before fillBuffer,
// openStream or closeStream do any work; freeContext ends it whether or not the opening succeeded.
MSW_EXPORT ReaderEntryTable* MSW_API
mswGetReaderInterface(ReaderEntryTable* table) {
  table->allocateContext = mswAllocateContext;
  table->freeContext = mswFreeContext;
  table->initDoc = mswInitDoc;
  table->fillBuffer = mswFillBuffer;
  table->openStream = mswOpenStream;
  table->closeStream = mswCloseStream;
  return table;
}

MSW_EXPORT ReaderContext* MSW_API mswAllocateContext(HostCookie cookie,
                                                     HostCallback callback,
                                                     int32_t* errOut,
                                                     HostServices* services,
                                                     uintptr_t /*reserved*/) {
  HostMemory* memory = &services->memory;
  auto* ctx = static_cast<ReaderContext*>(
      memory->alloc(memory, static_cast<uint32_t>(sizeof(ReaderContext))));
  if (ctx != nullptr) {
    // Zero is the starting state the other entries rely on: initRun and opened gate them, and zero
    // handles let mswFreeContext skip the closes when opening never got that far.
    std::memset(static_cast<void*>(ctx), 0, sizeof(ReaderContext));
    ctx->head.hostCookie = cookie;
    ctx->head.hostCallback = callback;
    ctx->head.services = services;
  }
  if (errOut != nullptr) *errOut = 0;
  return ctx;
}

MSW_EXPORT int32_t MSW_API mswFreeContext(ReaderContext* context) {
  // Nothing was allocated for a null context, so there is nothing to release
  // and no host to report to.
  if (context == nullptr) return 0;
  ReaderContext& ctx = *context;
  // An object read may have left the word on another stream, while the closes below are meant for
  // the document.
  ctx.head.ioStateWord = ctx.head.savedDocumentIoState;
  hostFree(ctx, ctx.doc.layoutBuffer);
  hostFree(ctx, ctx.bins.chars.rawTable);
  hostFree(ctx, ctx.bins.chars.pageNumbers);
  hostFree(ctx, ctx.bins.paras.pageNumbers);
  hostFree(ctx, ctx.objects.objectTable);
  if (ctx.head.documentHandle != nullptr) {
    ctx.head.containerIo.closeStream(ctx.head.documentHandle, "MN0");
    ctx.head.containerIo.close(ctx.head.documentHandle);
  }
  HostServices* services = ctx.head.services;
  // Comes after the container calls, whose functions live in this library. mswInitDoc zeroes the
  // handle when it has already released the library itself.
  if (ctx.head.libraryHandle != 0) {
    services->freeLibrary(services, ctx.head.libraryHandle);
  }
  // The context goes last because the steps above still read from it.
  return services->memory.free(&services->memory, context);
}

MSW_EXPORT int32_t MSW_API mswFillBuffer(ReaderContext* context,
                                         uint8_t* outBuffer, int32_t* outBytes,
                                         int32_t* percent,
                                         uintptr_t /*reserved*/) {
  if (context == nullptr || context->doc.opened == 0) return 0;
  ReaderContext& ctx = *context;
  ctx.head.ioStateWord = ctx.head.savedDocumentIoState;
  setOutput(ctx, outBuffer);
  // openBlock sets blockMode; an in-text stretch leaves it 0 and runs through convertText on the
  // text state that openInText swapped in.
  if (ctx.mode.blockMode != 0) return convertBlock(ctx, outBytes, percent);
  return convertText(ctx, outBytes, percent);
}

}  // extern "C"
