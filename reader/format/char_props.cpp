// Character properties. (Stub.)
#include "format/char_props.h"

#include "interface/reader_context.h"

namespace msw {
void decodeCharProperties(CharRun&, const uint8_t*, uint32_t) {}
void takeCharSnapshot(ReaderContext&) {}
void emitCharFormatting(ReaderContext&) {}
}  // namespace msw
