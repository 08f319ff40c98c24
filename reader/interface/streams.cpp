// Header and footer streams. (Stub.)
#include "interface/streams.h"

#include "interface/reader_context.h"

using namespace msw;

extern "C" {

MSW_EXPORT int32_t MSW_API mswOpenStream(ReaderContext* context, int32_t which,
                                         int32_t /*mode*/) {
  if (which != 0 && which != 1) return 1;
  if (context == nullptr) return 0;
  return 0;
}

MSW_EXPORT int32_t MSW_API mswCloseStream(ReaderContext* context,
                                          int32_t which) {
  if (context == nullptr) return 0;
  if (which != 0 && which != 1) return 1;
  return 0;
}

}  // extern "C"

namespace msw {
int32_t openHeaderStream(ReaderContext&, int32_t) { return 0; }
int32_t openFooterStream(ReaderContext&, int32_t) { return 0; }
int32_t closeHeaderFooterStream(ReaderContext&) { return 0; }
void saveMainText(ReaderContext&) {}
int32_t restoreMainText(ReaderContext&) { return 0; }
}  // namespace msw
