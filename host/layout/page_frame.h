// The page values the layout reads, in one place: the model's printable
// geometry (host/model/printable.h, the same holds as the packages') gives
// the page, margins, columns, indents, spacing and type sizes, and the
// model's header distance where the header and footer sit.
#pragma once

#include <cstdint>

#include "host/model/document_model.h"
#include "host/model/printable.h"

namespace msw::host {

struct PageFrame {  // twips
  int64_t width = 12240, height = 15840;
  int64_t marginLeft = 1800, marginTop = 1440;
  int64_t marginRight = 1800, marginBottom = 1440;
  // From the top edge to the header's first line, and from the bottom edge
  // to the footer's last line.
  int64_t headerDistance = 720, footerDistance = 720;
  int64_t textWidth() const { return width - marginLeft - marginRight; }
  int64_t textHeight() const { return height - marginTop - marginBottom; }
};

// The page of `geometry` (already held to a printable one).
PageFrame frameFor(const PrintableGeometry& geometry);

}  // namespace msw::host
