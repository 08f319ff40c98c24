// The font table. (Stub.)
#include "tables/font_table.h"

#include "interface/reader_context.h"

namespace msw {
int32_t loadFontTable(ReaderContext&, uint32_t, uint32_t) { return 0; }
}  // namespace msw
