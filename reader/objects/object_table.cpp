// The object table. (Stub.)
#include "objects/object_table.h"

#include "interface/reader_context.h"

namespace msw {
int32_t loadObjectTable(ReaderContext&) { return 0; }
int32_t emitObject(ReaderContext&) { return 0; }
}  // namespace msw
