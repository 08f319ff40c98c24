// Header and footer text blocks. (Stub.)
#include "text/block.h"

#include "interface/reader_context.h"

namespace msw {
int32_t convertBlock(ReaderContext&, int32_t*, int32_t*) { return 0; }
}  // namespace msw
