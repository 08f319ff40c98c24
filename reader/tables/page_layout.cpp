// Page layout and columns. (Stub.)
#include "tables/page_layout.h"

#include "interface/reader_context.h"

namespace msw {
void loadPageLayout(ReaderContext&, const uint8_t*, uint32_t) {}
void setColumnValues(ReaderContext&, uint16_t, uint16_t) {}
void emitPageLayout(ReaderContext&) {}
void emitColumnsStart(ReaderContext&) {}
void emitColumnsEnd(ReaderContext&) {}
}  // namespace msw
