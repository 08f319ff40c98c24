// Document opening. (Stub: filled in by the document-opening work.)
#include "interface/reader_context.h"

using namespace msw;

extern "C" MSW_EXPORT int32_t MSW_API mswInitDoc(ReaderContext* context,
                                                 uintptr_t /*reserved1*/,
                                                 uintptr_t /*reserved2*/,
                                                 const void* /*source*/) {
  if (context == nullptr) return 0;
  return 0;
}

namespace msw {
int32_t readHeader(ReaderContext&) { return 0; }
}  // namespace msw
