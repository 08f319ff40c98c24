// The printable geometry: what each limit holds, what it leaves alone, and
// that each kind held is noted once.
#include "host/model/printable.h"

#include <gtest/gtest.h>

namespace msw::host {
namespace {

DocumentInfo letterPage() {
  DocumentInfo info;  // 8.5 x 11 inches, 1.25-inch sides: 8640 twips wide
  return info;
}

TEST(PrintableTest, SoundLayoutIsLeftAsItIs) {
  DocumentInfo info = letterPage();
  info.columns = {2, 720, false};
  PrintAdjustments adjusted;
  PrintableGeometry g(info, &adjusted);
  EXPECT_EQ(g.page(), info.page);
  EXPECT_EQ(g.columns(), info.columns);
  ParagraphProps p;
  p.left = -720;  // into the margin is fine with one column
  p.firstLine = 360;
  p.spaceBefore = 240;
  ParagraphProps scratch;
  EXPECT_EQ(&g.holdParagraph(p, Columns{}, scratch, &adjusted), &p);
  EXPECT_EQ(g.holdFontSize(12, 0, &adjusted), 12u);
  EXPECT_EQ(g.holdFontSize(0, 0, &adjusted), 0u);  // none told stays none
  EXPECT_FALSE(adjusted.any());
  EXPECT_TRUE(adjusted.warnings().empty());
}

TEST(PrintableTest, ColumnsAreHeldToAtLeastAnInchEach) {
  const PrintableGeometry g(letterPage());
  struct Case {
    Columns in;
    uint32_t count;
    int64_t spacing;
  };
  const Case cases[] = {
      // The count cannot fit: fewer columns, half an inch apart at most.
      {{10, 31680, false}, 4, 960},
      {{15, 0, false}, 6, 0},
      // The gap alone is the problem: the count stays.
      {{5, 31680, false}, 5, 360},
      {{6, 720, false}, 6, 0},
      // Fits as it is.
      {{3, 1440, false}, 3, 1440},
      {{1, 31680, false}, 1, 31680},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in.count) + " x " +
                 std::to_string(c.in.spacing));
    PrintAdjustments adjusted;
    Columns held = g.holdColumns(c.in, &adjusted);
    EXPECT_EQ(held.count, c.count);
    EXPECT_EQ(held.spacing, c.spacing);
    EXPECT_GE(g.columnWidth(held), kPrintableMinTwips);
    EXPECT_EQ(adjusted.has(PrintAdjustment::columns), !(held == c.in));
  }
}

TEST(PrintableTest, EveryLineKeepsAnInchOnThePage) {
  const PrintableGeometry g(letterPage());
  struct Case {
    int64_t left, right, firstLine;
    Columns columns;
  };
  const Case cases[] = {
      {0, 0, -31680, {}},
      {31680, 31680, 31680, {}},
      {-31680, -31680, 0, {}},
      {8000, 0, -8000, {}},
      {0, 0, -720, {2, 720, false}},  // columns keep their lines inside
      {4000, 4000, 1000, {3, 360, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + "/" + std::to_string(c.right) + "/" +
                 std::to_string(c.firstLine));
    ParagraphProps p;
    p.left = c.left;
    p.right = c.right;
    p.firstLine = c.firstLine;
    ParagraphProps scratch;
    PrintAdjustments adjusted;
    const Columns held = g.holdColumns(c.columns);
    const ParagraphProps& h = g.holdParagraph(p, held, scratch, &adjusted);
    const int64_t width = g.columnWidth(held);
    const int64_t edge = held.count > 1 ? 0 : g.page().marginLeft;
    const int64_t rightEdge = held.count > 1 ? 0 : g.page().marginRight;
    for (int64_t start : {h.left, h.left + h.firstLine}) {
      EXPECT_GE(start, -edge);
      EXPECT_GE(width - start - h.right, kPrintableMinTwips);
    }
    EXPECT_GE(h.right, -rightEdge);
    EXPECT_TRUE(adjusted.has(PrintAdjustment::indents));
    EXPECT_FALSE(adjusted.has(PrintAdjustment::spacing));
  }
}

TEST(PrintableTest, PageSpacingAndTypeAreHeldAndEachKindSaidOnce) {
  DocumentInfo info;
  info.page = {2880, 2880, 960, 720, 960, 720, true};
  PrintAdjustments adjusted;
  PrintableGeometry g(info, &adjusted);
  EXPECT_GE(g.textWidth(), kPrintableMinTwips);
  EXPECT_GE(g.bodyHeight(), kPrintableMinTwips);
  EXPECT_EQ(g.page().width, 2880);
  EXPECT_EQ(g.page().marginLeft + g.page().marginRight, 2880 - 1440);
  EXPECT_EQ(g.page().marginTop + g.page().marginBottom, 0);
  ParagraphProps p;
  p.spaceBefore = p.spaceAfter = 31680;
  ParagraphProps scratch;
  for (int i = 0; i < 3; ++i) {
    const ParagraphProps& h = g.holdParagraph(p, Columns{}, scratch, &adjusted);
    // Half the body together, shared as they were.
    EXPECT_EQ(h.spaceBefore + h.spaceAfter, g.bodyHeight() / 2);
    EXPECT_EQ(h.spaceBefore, g.bodyHeight() / 4);
    EXPECT_EQ(g.holdFontSize(1638, 0, &adjusted), g.maxFontSize());
  }
  // A 30 pt line, 1.2 em, is half of a one-inch body.
  EXPECT_EQ(g.maxFontSize(), 30u);
  // No glyph wider than its line: an inch-wide line takes 72 pt at most.
  const PrintableGeometry letter{DocumentInfo{}};
  EXPECT_EQ(letter.holdFontSize(255, 1440), 72u);
  EXPECT_EQ(letter.holdFontSize(60, 1440), 60u);
  ParagraphProps hanging;
  hanging.left = 2000;
  hanging.firstLine = -1000;
  hanging.right = 640;
  EXPECT_EQ(letter.lineWidth(hanging, Columns{}), 8640 - 2000 - 640);
  std::vector<PrintAdjustment> kinds = adjusted.kinds();
  EXPECT_EQ(kinds, (std::vector<PrintAdjustment>{PrintAdjustment::page,
                                                 PrintAdjustment::spacing,
                                                 PrintAdjustment::fontSize}));
  EXPECT_EQ(adjusted.warnings().size(), 3u);
}

}  // namespace
}  // namespace msw::host
