// Object-stream handlers. (Stub: each returns its failure value.)
#include "objects/object_handlers.h"

#include "interface/reader_context.h"

namespace msw {
int32_t MSW_API objectOpen(HostStream*) { return 0; }
int32_t MSW_API objectRead(HostStream*, void*, int32_t) { return 0; }
int32_t MSW_API objectSeek(HostStream*, int32_t, int32_t) { return 0; }
int32_t MSW_API objectTell(HostStream*) { return -1; }
int32_t MSW_API objectClose(HostStream* stream) {
  return stream->context == nullptr ? 1 : 0;
}
}  // namespace msw
