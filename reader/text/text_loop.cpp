// The text conversion loop. (Stub.)
#include "text/text_loop.h"

#include "interface/reader_context.h"

namespace msw {
int32_t convertText(ReaderContext&, int32_t*, int32_t*) { return 0; }
}  // namespace msw
