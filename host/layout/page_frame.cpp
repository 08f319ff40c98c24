#include "host/layout/page_frame.h"

namespace msw::host {

PageFrame frameFor(const PrintableGeometry& geometry) {
  const PageSetup& p = geometry.page();
  PageFrame f;
  f.width = p.width;
  f.height = p.height;
  f.marginLeft = p.marginLeft;
  f.marginRight = p.marginRight;
  f.marginTop = p.marginTop;
  f.marginBottom = p.marginBottom;
  f.headerDistance = p.headerDistance();
  f.footerDistance = p.footerDistance();
  return f;
}

}  // namespace msw::host
