// The page values the layout reads, taken from the model in one place: the
// page and its margins, where the header and footer sit (the model's
// distance), the columns, the indents and spacing of a paragraph, and font
// sizes. Each holds the document's own value where it can be
// printed and the nearest printable one where not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/model/document_model.h"

namespace msw::host {

// The smallest text area, column and line the layout gives, each way.
inline constexpr int64_t kMinTextTwips = 1440;

struct PageFrame {  // twips
  int64_t width = 12240, height = 15840;
  int64_t marginLeft = 1800, marginTop = 1440;
  int64_t marginRight = 1800, marginBottom = 1440;
  // From the top edge to the header's first line, and from the bottom edge
  // to the footer's last line.
  int64_t headerDistance = 720, footerDistance = 720;
  int64_t textWidth() const { return width - marginLeft - marginRight; }
  int64_t textHeight() const { return height - marginTop - marginBottom; }
  bool adjusted = false;  // some value of the document's was not printable
};

// The page of `info` held to a printable one.
PageFrame frameFor(const DocumentInfo& info);

// `columns` held so each column is at least kMinTextTwips wide across
// `textWidth`: the gap narrowed first when it alone is the problem, then
// the count reduced. `adjusted` is set when anything changed.
Columns columnsFor(const Columns& columns, int64_t textWidth, bool& adjusted);

// A paragraph's indents held so every line keeps kMinTextTwips of
// `columnWidth` and starts no further left than `leftRoom` (the margin or
// gap beside the column); spacing held to half the text area's height.
ParagraphProps paragraphFor(const ParagraphProps& props, int64_t columnWidth,
                            int64_t leftRoom, int64_t textHeight,
                            bool& adjusted);

// A font size in points held to between 1 and half the text area's height;
// 0 (none told) is the model's default, kDefaultPointSize.
double fontSizeFor(uint32_t size, int64_t textHeight);

// The face a run is drawn in is the model's (DocumentInfo::faces, the face
// table of host/model/faces.h), so PDF and the packages name the same.

}  // namespace msw::host
