// Structural events of the text loop: layout, columns, run starts, header and
// footer stretches inside the main text, object anchors.
#pragma once

#include <cstdint>

struct ReaderContext;

namespace msw {

struct CaptureMark {
  int32_t paraRunIndex;
  int32_t charRunIndex;
  int32_t paraPageIndex;  // paraPageCursor - 1
  int32_t charPageIndex;  // charPageCursor - 1
};

struct StructuralState {
  int32_t firstFill;
  int32_t headerCharCount;
  int32_t footerCharCount;
  CaptureMark headerMark;
  CaptureMark footerMark;
};

}  // namespace msw
