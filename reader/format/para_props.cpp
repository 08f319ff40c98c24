// Paragraph properties. (Stub.)
#include "format/para_props.h"

#include "interface/reader_context.h"

namespace msw {
int32_t decodeParaProperties(ReaderContext&, ParaRun&, const uint8_t*,
                             uint32_t) {
  return 0;
}
void applyTabChanges(ParaRun&, const uint8_t*, uint32_t) {}
void takeParaSnapshot(ReaderContext&) {}
void emitParaFormatting(ReaderContext&) {}
}  // namespace msw
