// The page values the layout reads, taken from the model in one place: the
// page and its margins, where the header and footer sit, the columns, the
// indents and spacing of a paragraph, and the face a document's font name
// is drawn in. Each holds the document's own value where it can be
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
// 0 (none told) is the default, 12.
double fontSizeFor(uint32_t size, int64_t textHeight);

// The family a document's face name is drawn in: an old or bitmap face
// name mapped to the metric-compatible face of today, others as they are.
// Empty names get the document's default face (Times New Roman's).
struct FaceChoice {
  std::string family;  // for fontconfig
  enum class Kind : uint8_t {
    roman,
    swiss,
    modern,
    script,
    decorative,
    symbol
  };
  Kind kind = Kind::roman;
  bool fixedPitch = false;
};
FaceChoice faceFor(std::string_view documentName);

}  // namespace msw::host
