// Bin tables and property pages. (Stub.)
#include "format/bin_table.h"

#include "interface/reader_context.h"

namespace msw {
int32_t loadCharBinTable(ReaderContext&, uint32_t, uint32_t) { return 0; }
int32_t loadParaBinTable(ReaderContext&, uint32_t, uint32_t) { return 0; }
int32_t loadCharPage(ReaderContext&) { return 0; }
int32_t loadParaPage(ReaderContext&) { return 0; }
}  // namespace msw
