#include "host/layout/page_frame.h"

#include <algorithm>

namespace msw::host {

namespace {

// The smallest page the layout draws, each way: a text area and margins
// of a quarter inch either side.
constexpr int64_t kMinPageTwips = kMinTextTwips + 2 * 360;
constexpr int64_t kMaxPageTwips = 31680 * 2;

// Shrinks two margins together so that `size` keeps `keep` between them.
void holdMargins(int64_t size, int64_t keep, int64_t& a, int64_t& b,
                 bool& adjusted) {
  a = std::max<int64_t>(a, 0);
  b = std::max<int64_t>(b, 0);
  const int64_t room = size - keep;
  if (a + b <= room) return;
  adjusted = true;
  const int64_t total = a + b;
  a = total == 0 ? 0 : a * room / total;
  b = room - a;
}

}  // namespace

PageFrame frameFor(const DocumentInfo& info) {
  const PageSetup& p = info.page;
  PageFrame f;
  f.width = std::clamp(p.width, kMinPageTwips, kMaxPageTwips);
  f.height = std::clamp(p.height, kMinPageTwips, kMaxPageTwips);
  f.adjusted = f.width != p.width || f.height != p.height;
  f.marginLeft = p.marginLeft;
  f.marginRight = p.marginRight;
  f.marginTop = p.marginTop;
  f.marginBottom = p.marginBottom;
  holdMargins(f.width, kMinTextTwips, f.marginLeft, f.marginRight, f.adjusted);
  holdMargins(f.height, kMinTextTwips, f.marginTop, f.marginBottom, f.adjusted);
  // Where the model puts them, inside the margins as held here.
  f.headerDistance = headerDistanceFor(f.marginTop);
  f.footerDistance = headerDistanceFor(f.marginBottom);
  return f;
}

Columns columnsFor(const Columns& columns, int64_t textWidth, bool& adjusted) {
  Columns c = columns;
  c.count = std::clamp<uint32_t>(c.count, 1, 15);
  c.spacing = std::max<int64_t>(c.spacing, 0);
  auto fits = [&](uint32_t n, int64_t gap) {
    return textWidth - gap * (n - 1) >= kMinTextTwips * n;
  };
  if (fits(c.count, c.spacing)) return c;
  adjusted = true;
  if (fits(c.count, 0)) {
    // The gap alone is the problem: keep the count.
    c.spacing = (textWidth - kMinTextTwips * c.count) / (c.count - 1);
    return c;
  }
  while (c.count > 1 && !fits(c.count, c.spacing)) --c.count;
  if (c.count == 1) c.spacing = 0;
  return c;
}

ParagraphProps paragraphFor(const ParagraphProps& props, int64_t columnWidth,
                            int64_t leftRoom, int64_t textHeight,
                            bool& adjusted) {
  ParagraphProps p = props;
  const int64_t keep = std::min(kMinTextTwips, columnWidth);
  p.left = std::max(p.left, -leftRoom);
  p.right = std::max<int64_t>(p.right, 0);
  if (columnWidth - p.left - p.right < keep) {
    // Take the excess from the larger indent first.
    int64_t excess = keep - (columnWidth - p.left - p.right);
    int64_t fromRight = std::min(std::max<int64_t>(p.right, 0), excess);
    p.right -= fromRight;
    p.left -= excess - fromRight;
  }
  int64_t first = p.left + p.firstLine;
  first = std::clamp(first, -leftRoom, columnWidth - p.right - keep);
  p.firstLine = first - p.left;
  const int64_t half = std::max<int64_t>(textHeight / 2, 0);
  p.spaceBefore = std::clamp<int64_t>(p.spaceBefore, 0, half);
  p.spaceAfter = std::clamp<int64_t>(p.spaceAfter, 0, half);
  if (p.left != props.left || p.right != props.right ||
      p.firstLine != props.firstLine || p.spaceBefore != props.spaceBefore ||
      p.spaceAfter != props.spaceAfter) {
    adjusted = true;
  }
  return p;
}

double fontSizeFor(uint32_t size, int64_t textHeight) {
  if (size == 0) return static_cast<double>(kDefaultPointSize);
  const double most = std::max(1.0, static_cast<double>(textHeight) / 40.0);
  return std::clamp(static_cast<double>(size), 1.0, most);
}

}  // namespace msw::host
