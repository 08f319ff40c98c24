// Holding a document's layout to a printable page.
#include "host/model/printable.h"

#include <algorithm>

namespace msw::host {

namespace {

constexpr int64_t kMinBodyTwips = kPrintableMinTwips;
constexpr int64_t kMinTextHeight = kMinBodyTwips + 2 * kPrintableFlowRoomTwips;

struct KindText {
  const char* name;
  const char* warning;
};
constexpr KindText kKinds[kPrintAdjustmentKinds] = {
    {"page",
     "the page's margins leave too small a text area; they are narrowed so "
     "that it is at least 1440 twips wide and 2880 tall"},
    {"columns",
     "columns that do not fit the page are reduced so that each is at least "
     "1440 twips wide"},
    {"indents",
     "indents that leave a line too short or push it off the page are held "
     "so that every line keeps at least 1440 twips"},
    {"spacing",
     "spacing before and after a paragraph is held to half the height of "
     "the text area together"},
    {"font-size",
     "font sizes are held so that a line takes at most half the height of "
     "the text area and no letter is wider than its line"},
};

// Shrinks `a` and `b` (each at least 0) in proportion to fit `total`.
void shrinkPair(int64_t& a, int64_t& b, int64_t total) {
  total = std::max<int64_t>(total, 0);
  const int64_t sum = a + b;
  if (sum <= total) return;
  const int64_t newA = sum == 0 ? 0 : a * total / sum;
  a = newA;
  b = total - newA;
}

}  // namespace

const char* printAdjustmentName(PrintAdjustment kind) {
  return kKinds[static_cast<int>(kind)].name;
}

std::vector<PrintAdjustment> PrintAdjustments::kinds() const {
  std::vector<PrintAdjustment> out;
  for (int i = 0; i < kPrintAdjustmentKinds; ++i) {
    if ((bits_ >> i & 1u) != 0) out.push_back(static_cast<PrintAdjustment>(i));
  }
  return out;
}

std::vector<std::string> PrintAdjustments::warnings() const {
  std::vector<std::string> out;
  for (PrintAdjustment kind : kinds()) {
    out.push_back(std::string("held for printing: ") +
                  kKinds[static_cast<int>(kind)].warning);
  }
  return out;
}

PrintableGeometry::PrintableGeometry() = default;

PrintableGeometry::PrintableGeometry(const DocumentInfo& info,
                                     PrintAdjustments* adjusted)
    : page_(info.page) {
  PageSetup& p = page_;
  // The model keeps pages larger than this; a page made by hand may not be.
  p.width = std::max(p.width, kPrintableMinTwips);
  p.height = std::max(p.height, kMinTextHeight);
  p.marginLeft = std::max<int64_t>(p.marginLeft, 0);
  p.marginRight = std::max<int64_t>(p.marginRight, 0);
  p.marginTop = std::max<int64_t>(p.marginTop, 0);
  p.marginBottom = std::max<int64_t>(p.marginBottom, 0);
  shrinkPair(p.marginLeft, p.marginRight, p.width - kPrintableMinTwips);
  shrinkPair(p.marginTop, p.marginBottom, p.height - kMinTextHeight);
  if (adjusted != nullptr && !(p == info.page)) {
    adjusted->note(PrintAdjustment::page);
  }
  columns_ = holdColumns(info.columns, adjusted);
}

int64_t PrintableGeometry::bodyHeight() const {
  return page_.textHeight() - 2 * kPrintableFlowRoomTwips;
}

uint32_t PrintableGeometry::maxFontSize() const {
  // A line is about 1.2 em tall: 24 twips a point.
  return static_cast<uint32_t>(std::max<int64_t>(1, bodyHeight() / 2 / 24));
}

Columns PrintableGeometry::holdColumns(const Columns& columns,
                                       PrintAdjustments* adjusted) const {
  Columns c = columns;
  const int64_t width = textWidth();
  c.count = std::max<uint32_t>(c.count, 1);
  c.spacing = std::max<int64_t>(c.spacing, 0);
  auto fits = [&](int64_t count, int64_t gap) {
    return count * kPrintableMinTwips + (count - 1) * gap <= width;
  };
  if (c.count > 1 && !fits(c.count, c.spacing)) {
    int64_t count = c.count;
    if (!fits(count, 0)) {
      // The count itself cannot fit: fewer columns, with room between them.
      const int64_t gap = std::min(c.spacing, kPrintableColumnGapTwips);
      while (count > 1 && !fits(count, gap)) --count;
    }
    c.count = static_cast<uint32_t>(count);
    if (count > 1) {
      c.spacing = std::min(c.spacing,
                           (width - count * kPrintableMinTwips) / (count - 1));
    }
  }
  if (adjusted != nullptr && !(c == columns)) {
    adjusted->note(PrintAdjustment::columns);
  }
  return c;
}

int64_t PrintableGeometry::columnWidth(const Columns& held) const {
  const int64_t count = std::max<uint32_t>(held.count, 1);
  return (textWidth() - (count - 1) * held.spacing) / count;
}

const ParagraphProps& PrintableGeometry::holdParagraph(
    const ParagraphProps& p, const Columns& held, ParagraphProps& scratch,
    PrintAdjustments* adjusted) const {
  const int64_t width = columnWidth(held);
  const int64_t room = width - kPrintableMinTwips;
  // One column may reach into the margins; more stay inside their column.
  const bool single = held.count <= 1;
  const int64_t minLeft = single ? -page_.marginLeft : 0;
  const int64_t minRight = single ? -page_.marginRight : 0;
  const int64_t maxSpace = maxSpacing();
  auto lineFits = [&](int64_t left, int64_t firstLine, int64_t right) {
    return left >= minLeft && left + firstLine >= minLeft &&
           right >= minRight && left + right <= room &&
           left + firstLine + right <= room;
  };
  const bool indentsFit = lineFits(p.left, p.firstLine, p.right);
  const bool spacingFits = p.spaceBefore >= 0 && p.spaceAfter >= 0 &&
                           p.spaceBefore + p.spaceAfter <= maxSpace;
  if (indentsFit && spacingFits) return p;
  scratch = p;
  if (!indentsFit) {
    int64_t left = std::max(p.left, minLeft);
    int64_t right = std::max(p.right, minRight);
    // What lies inside the column shrinks in proportion; what reaches into
    // the margin stays.
    int64_t inLeft = std::max<int64_t>(left, 0);
    int64_t inRight = std::max<int64_t>(right, 0);
    const int64_t outside =
        std::min<int64_t>(left, 0) + std::min<int64_t>(right, 0);
    shrinkPair(inLeft, inRight, room - outside);
    if (left > 0) left = inLeft;
    if (right > 0) right = inRight;
    int64_t first = left + p.firstLine;
    first = std::clamp(first, minLeft, std::max(minLeft, room - right));
    scratch.left = left;
    scratch.right = right;
    scratch.firstLine = first - left;
    if (adjusted != nullptr) adjusted->note(PrintAdjustment::indents);
  }
  if (!spacingFits) {
    // Together, in proportion: with a line between them they leave the
    // page room for that line.
    scratch.spaceBefore = std::max<int64_t>(p.spaceBefore, 0);
    scratch.spaceAfter = std::max<int64_t>(p.spaceAfter, 0);
    shrinkPair(scratch.spaceBefore, scratch.spaceAfter, maxSpace);
    if (adjusted != nullptr) adjusted->note(PrintAdjustment::spacing);
  }
  return scratch;
}

int64_t PrintableGeometry::lineWidth(const ParagraphProps& held,
                                     const Columns& columns) const {
  return columnWidth(columns) - held.right -
         std::max(held.left, held.left + held.firstLine);
}

uint32_t PrintableGeometry::holdFontSize(uint32_t points, int64_t lineWidth,
                                         PrintAdjustments* adjusted) const {
  if (points == 0) return 0;
  uint32_t limit = maxFontSize();
  if (lineWidth > 0) {
    limit = std::min<uint32_t>(
        limit, static_cast<uint32_t>(std::max<int64_t>(1, lineWidth / 20)));
  }
  const uint32_t held = std::min(points, limit);
  if (held != points && adjusted != nullptr) {
    adjusted->note(PrintAdjustment::fontSize);
  }
  return held;
}

}  // namespace msw::host
