// Structural events of the text loop: the call's first tokens, run starts,
// stretches captured inside the main text, columns, the page-break layout and
// object anchors.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "interface/reader_context.h"
#include "support/doc_builder.h"
#include "support/reader_harness.h"
#include "text_fixtures.h"

namespace msw::test {
namespace {

// These are the values of the default FE04 record, so fe04Layout() still describes a document that
// uses them. Tests take this layout to set a first-page flag without changing the numbers in the
// trace.
PageLayout realLayout() {
  PageLayout layout;
  layout.words = {1440, 1440, 1800, 1800, 15840, 12240};
  return layout;
}

// Everything that applies at 256 is announced before the first text: columns, then the paragraph's
// properties, then the character's. Size byte 24 is sent as 12, and flag value 240 as 2.
TEST(Structural, FirstCallOrder) {
  ReaderHarness h(DocBuilder()
                      .text("ab\r")
                      .columns(0x0805, 360)
                      .font(0, "Times New Roman")
                      .charPage({Run::props(256, fontProps(0, 24))})
                      .paraPage({Run::codes(256, flagCode(240))}));
  ASSERT_EQ(h.init(), 1);
  EXPECT_EQ(h.fill().trace, fe04Layout() +
                                "COLUMNS 2 1 360\n"
                                "PARA_FORMAT 0 0 0 0\n"
                                "PARA_SPACING 0 0\n"
                                "PARA_FLAG 2\n"
                                "FONT 0 12\n"
                                "COLOR 0x000000\n"
                                "TEXT \"ab\"\n"
                                "PARA_END\n"
                                "COLUMNS_END\n");
}

TEST(Structural, ColumnSectionPerMainTextCall) {
  // One byte more than a chunk, so the text needs two fills. The section opened by the first stays
  // open between the calls: the second does not announce it again and closes it once the text has
  // ended.
  ReaderHarness h(DocBuilder().text(repeat(3073, 'x')).columns(0x0805, 360));
  ASSERT_EQ(h.init(), 1);
  EXPECT_EQ(h.fill().trace,
            fe04Layout() + "COLUMNS 2 1 360\n" + textLine(repeat(3072, 'x')));
  EXPECT_EQ(h.fill().trace, "TEXT \"x\"\nCOLUMNS_END\n");
  // After the end a call still opens and closes a section.
  EXPECT_EQ(h.fill().trace, "COLUMNS 2 1 360\nCOLUMNS_END\n");
}

TEST(Structural, ColumnsOffWritesNoSection) {
  // Count 15 and the flag, but bit 11 clear.
  ReaderHarness h(DocBuilder().text("ab").columns(0x001F, 360));
  ASSERT_EQ(h.init(), 1);
  EXPECT_EQ(h.fill().trace, fe04Layout() + "TEXT \"ab\"\n");
}

// A pending run that begins with the 10 of a CR LF split by the chunk
// boundary (fc 3328). At a paragraph start only that 10 is dropped; at a
// character start the run is written as it stands.
struct LeadingLfCase {
  const char* name;
  bool paragraph;  // else a character run
  uint32_t runFc;  // 3329 = 'c', 3331 = 'e'
  // Trace of the second call alone, the one whose chunk opens with the 10.
  std::string secondFill;
};
// Makes the test framework show the case's name instead of a dump of the struct's bytes.
void PrintTo(const LeadingLfCase& c, std::ostream* os) { *os << c.name; }

// The 13 is the last byte of the first chunk at 3327, so the 10 opens the second. With a paragraph
// run at 3329 just the 10 is pending; dropping it leaves nothing, and no empty TEXT is written.
// With the run at 3331, "cd" remains and goes out before the new spacing.
const LeadingLfCase kLeadingLfCases[] = {
    {"paragraph_start_keeps_the_rest", true, 3331,
     "TEXT \"cd\"\nPARA_SPACING 16 0\nTEXT \"ef\"\n"},
    {"paragraph_start_right_behind_the_lf", true, 3329,
     "PARA_SPACING 16 0\nTEXT \"cdef\"\n"},
    {"character_start_writes_it_whole", false, 3331,
     "TEXT \"\\ncd\"\nFONT 0 10\nTEXT \"ef\"\n"},
};

class LeadingLf : public ::testing::TestWithParam<LeadingLfCase> {};

TEST_P(LeadingLf, AtARunStart) {
  const LeadingLfCase& c = GetParam();
  DocBuilder doc;
  doc.text(repeat(3071, 'x') + "\r\ncdef").font(0, "Times New Roman");
  // Each case has one kind of property page, so the other kind adds no tokens or run starts of its
  // own.
  if (c.paragraph) {
    doc.paraPage(
        {Run::codes(256, flagCode(0)), Run::codes(c.runFc, spacingCode(16))});
  } else {
    doc.charPage({Run::props(256, fontProps(0, 24)),
                  Run::props(c.runFc, fontProps(0, 20))});
  }
  ReaderHarness h(doc);
  ASSERT_EQ(h.init(), 1);
  ASSERT_EQ(h.fill().result, 1);
  EXPECT_EQ(h.fill().trace, c.secondFill);
}

INSTANTIATE_TEST_SUITE_P(Structural, LeadingLf,
                         ::testing::ValuesIn(kLeadingLfCases),
                         caseName<LeadingLfCase>);

// "ab\r\ncd\r\nef": the 10s at 259 and 263 are consumed with their 13s. A run
// starting on one is met there, and so is every later run of its kind.
TEST(Structural, RunStartOnASkippedLf) {
  // The letters c and e stand at 260 and 264. A loop that compared run starts only with the bytes
  // it stops on would step from 258 to 260 and miss a run starting at 259.
  const std::string text = "ab\r\ncd\r\nef";
  {
    SCOPED_TRACE("paragraph runs; the page changes on the 10");
    // The spacing of 16 belongs to the run at 259 and has to appear before "cd"; that of 32 comes
    // from the second page and has to appear before "ef".
    ReaderHarness h(DocBuilder()
                        .text(text)
                        .paraPage({Run::codes(256, flagCode(0)),
                                   Run::codes(259, spacingCode(16))})
                        .paraPage({Run::codes(264, spacingCode(32))}));
    ASSERT_EQ(h.init(), 1);
    EXPECT_EQ(afterLayout(h.fill().trace),
              "PARA_FORMAT 0 0 0 0\nPARA_SPACING 0 0\nPARA_FLAG 0\n"
              "TEXT \"ab\"\nPARA_END\n"
              "PARA_SPACING 16 0\n"
              "TEXT \"cd\"\nPARA_END\n"
              "PARA_SPACING 32 0\n"
              "TEXT \"ef\"\n");
  }
  {
    SCOPED_TRACE("character runs");
    // The three sizes differ, so each run start must show as a FONT line: 24, 20 and 16 give 12,
    // 10 and 8. The colour stays the same and is sent once.
    ReaderHarness h(DocBuilder()
                        .text(text)
                        .font(0, "Times New Roman")
                        .charPage({Run::props(256, fontProps(0, 24)),
                                   Run::props(259, fontProps(0, 20)),
                                   Run::props(264, fontProps(0, 16))}));
    ASSERT_EQ(h.init(), 1);
    EXPECT_EQ(afterLayout(h.fill().trace),
              "FONT 0 12\nCOLOR 0x000000\nTEXT \"ab\"\nPARA_END\n"
              "FONT 0 10\nTEXT \"cd\"\nPARA_END\n"
              "FONT 0 8\nTEXT \"ef\"\n");
  }
  {
    SCOPED_TRACE("a stretch cannot start on it");
    // The header's start is compared with positions the loop really stops at, and 259 is passed
    // over together with its 13. No capture begins, and the whole text is written as main text
    // with a header count of 0.
    ReaderHarness h(DocBuilder().text(text).headerInText(259, 0));
    ASSERT_EQ(h.init(), 1);
    EXPECT_EQ(afterLayout(h.fill().trace),
              "TEXT \"ab\"\nPARA_END\nTEXT \"cd\"\nPARA_END\nTEXT \"ef\"\n");
    EXPECT_EQ(h.context().text.capturingHeader, 0);
    EXPECT_EQ(h.context().structure.headerCharCount, 0);
  }
}

TEST(Structural, TabLeaderFollowsParagraphStartsWithinACall) {
  {
    SCOPED_TRACE("a tab before the run with a leader carries 0");
    // The tabs stand at 257 and 259 and the dotted run starts at 258, so the leader changes
    // between them.
    ReaderHarness h(DocBuilder().text("a\tb\tc").paraPage(
        {Run::codes(256, flagCode(0)), Run::codes(258, dottedTabCode())}));
    ASSERT_EQ(h.init(), 1);
    EXPECT_EQ(afterLayout(h.fill().trace),
              "PARA_FORMAT 0 0 0 0\nPARA_SPACING 0 0\nPARA_FLAG 0\n"
              "TEXT \"a\"\nTAB 0\nTAB_STOPS 2@2880\nTEXT \"b\"\nTAB '.'\n"
              "TEXT \"c\"\n");
  }
  {
    SCOPED_TRACE("each call starts again from 0");
    // The first tab and 3071 letters fill the chunk exactly, and the second tab opens the next
    // call. The dotted run still covers it, but no paragraph start is met in that call, so its
    // leader is 0.
    ReaderHarness h(DocBuilder()
                        .text("\t" + repeat(3071, 'x') + "\ty")
                        .paraPage({Run::codes(256, dottedTabCode())}));
    ASSERT_EQ(h.init(), 1);
    EXPECT_EQ(afterLayout(h.fill().trace),
              "PARA_FORMAT 0 0 0 0\nTAB_STOPS 2@2880\nPARA_SPACING 0 0\n"
              "PARA_FLAG 0\nTAB '.'\n" +
                  textLine(repeat(3071, 'x')));
    EXPECT_EQ(h.fill().trace, "TAB 0\nTEXT \"y\"\n");
  }
}

// Header and footer stretches stored inside the main text. 44 letters of main
// text stand in front of each stretch in the same pending run.
struct CaptureCase {
  const char* name;
  DocBuilder doc;
  std::string expected;  // after the layout line
  int32_t headerCount;
  int32_t footerCount;
};
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

// Each stretch behind the 44 letters starts at 256 + 44 = 300. The expected strings leave out the
// layout line, which the test strips.
std::vector<CaptureCase> captureCases() {
  const std::string main44 = repeat(44, 'm');
  PageLayout noFirstHeader = realLayout();
  noFirstHeader.noFirstPageHeader = 1;
  // In main text these codes would announce tab stops and a paragraph flag. The case that uses
  // them expects neither, because both runs start inside a stretch.
  const std::vector<uint8_t> realCodes = {0x0F, 0x08, 0x00, 0x02, 0xE0,
                                          0x10, 0xC0, 0x21, 0x01, 0x02,
                                          0x15, 0xF0, 0x00};
  std::vector<CaptureCase> cases;
  // An end of 0 leaves the FE04 stretch to run up to its 13. The count takes in the line end too:
  // ten digits, 13 and 10 make 12.
  cases.push_back(
      {"fe04_header_ends_at_its_13",
       DocBuilder().text(main44 + "0123456789\r\nafter").headerInText(300, 0),
       textLine(main44) + "HEADER_ANCHOR\nTEXT \"after\"\n", 12, 0});
  cases.push_back(
      {"fe04_footer_ends_at_its_13",
       DocBuilder().text(main44 + "0123456789\r\nafter").footerInText(300, 0),
       textLine(main44) + "FOOTER_ANCHOR\nTEXT \"after\"\n", 0, 12});
  // The flag holds back the anchor alone. The stretch is still taken out of the main text and
  // counted, so its characters do not leak into the body.
  cases.push_back({"fe04_no_first_page_header_still_counts",
                   DocBuilder()
                       .text(main44 + "0123456789\r\nafter")
                       .headerInText(300, 0)
                       .pageLayout(noFirstHeader),
                   textLine(main44) + "TEXT \"after\"\n", 12, 0});
  // A bare 13 10 is removed but counts as 0 and gets no anchor. FE06 differs: there a stretch of
  // 13 10 counts 1 and is anchored, as the case at the start of the text shows.
  cases.push_back({"fe04_empty_stretch_writes_nothing",
                   DocBuilder().text(main44 + "\r\nafter").headerInText(300, 0),
                   textLine(main44) + "TEXT \"after\"\n", 0, 0});
  // An FE06 stretch stops one byte before its stored end. The range 300 to 310 covers ten digits,
  // but nine are captured and the "9" at 309 returns to the main text. In the same way 256 to 259
  // in the last case counts 2 and leaves its 10 behind.
  cases.push_back({"fe06_header_ends_by_fc",
                   DocBuilder(Variant::fe06)
                       .text(main44 + "0123456789rest")
                       .headerInText(300, 310),
                   textLine(main44) + "HEADER_ANCHOR\nTEXT \"9rest\"\n", 9, 0});
  // As the word processor stores them: both at the start, each 13 10.
  cases.push_back(
      {"fe06_stretches_at_the_start",
       DocBuilder(Variant::fe06)
           .text("\r\n\r\nBody\r")
           .headerInText(256, 258)
           .footerInText(258, 260)
           .paraPage({Run::codes(256, realCodes), Run::codes(258, realCodes),
                      Run::codes(260, flagCode(0))}),
       "HEADER_ANCHOR\nFOOTER_ANCHOR\nPARA_FLAG 0\nTEXT \"Body\"\nPARA_END\n",
       1, 1});
  // Main text between the stretches opens with the 10 left behind the
  // header's 13 10: the footer's start drops that 10 and writes the rest.
  cases.push_back({"fe06_main_text_between_stretches",
                   DocBuilder(Variant::fe06)
                       .text("H\r\nabF\r\nBody")
                       .headerInText(256, 259)
                       .footerInText(261, 264),
                   "HEADER_ANCHOR\nTEXT \"ab\"\nFOOTER_ANCHOR\nTEXT "
                   "\"\\nBody\"\n",
                   2, 2});
  return cases;
}

class Capture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(Capture, DropsTheStretchAndWritesItsAnchor) {
  const CaptureCase& c = GetParam();
  ReaderHarness h(c.doc);
  ASSERT_EQ(h.init(), 1);
  // The texts are far shorter than a chunk, so a single fill meets the start and the end of each
  // stretch.
  FillResult r = h.fill();
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(afterLayout(r.trace), c.expected);
  // The counts outlive the fill because the layout token consults them: in FE04 a count above 0
  // turns the mode to 2.
  EXPECT_EQ(h.context().structure.headerCharCount, c.headerCount);
  EXPECT_EQ(h.context().structure.footerCharCount, c.footerCount);
  // Both capture flags must be down again, or the text that follows would be swallowed as part of
  // the stretch.
  EXPECT_EQ(h.context().text.capturingHeader, 0);
  EXPECT_EQ(h.context().text.capturingFooter, 0);
}

INSTANTIATE_TEST_SUITE_P(Structural, Capture,
                         ::testing::ValuesIn(captureCases()),
                         caseName<CaptureCase>);

// Inside a stretch a paragraph start writes nothing but still moves the run
// index and the leader; the first start behind it compares with the snapshot.
TEST(Structural, ParagraphStartInsideAStretch) {
  // The header runs from 300 to the 13 at 310 and its 10. The run at 303 lies inside it, the tab
  // behind it at 313, and the run at 314 begins on "b".
  ReaderHarness h(DocBuilder()
                      .text(repeat(44, 'm') + "01234\t6789\r\na\tb")
                      .headerInText(300, 0)
                      .paraPage({Run::codes(256, flagCode(0)),
                                 Run::codes(303, dottedTabCode()),
                                 Run::codes(314, flagCode(1))}));
  ASSERT_EQ(h.init(), 1);
  // The dotted leader set inside the stretch reaches the tab after it, though its TAB_STOPS line
  // was never written. At 314 the comparison is with the state from before the header, which had
  // no tab stops and flag 0, so just the flag is announced.
  EXPECT_EQ(afterLayout(h.fill().trace),
            "PARA_FORMAT 0 0 0 0\nPARA_SPACING 0 0\nPARA_FLAG 0\n" +
                textLine(repeat(44, 'm')) +
                "HEADER_ANCHOR\nTEXT \"a\"\nTAB '.'\nPARA_FLAG 2\n"
                "TEXT \"b\"\n");
  const CaptureMark& mark = h.context().structure.headerMark;
  // The mark is taken at 300, when the run at 256 has been met and the index points to the next
  // one. By the end of the text it has moved on to 3.
  EXPECT_EQ(mark.paraRunIndex, 1);
  EXPECT_EQ(mark.charRunIndex, 0);
  EXPECT_EQ(mark.paraPageIndex, 0);
  EXPECT_EQ(mark.charPageIndex, -1);  // no character page in memory
  EXPECT_EQ(h.context().bins.paras.runIndex, 3);
}

TEST(Structural, FirstPageBreakReannouncesTheLayout) {
  // The footer block is held back on the first page by the flag, so the first layout has footer
  // mode -1. After the first page break the layout is sent again with mode 1; the second break
  // adds nothing.
  PageLayout layout = realLayout();
  layout.noFirstPageFooter = 1;
  // The literal is split because a hex escape takes in all hex digits that follow: "\x0cb" would
  // be one character, not a page break and a "b".
  ReaderHarness h(DocBuilder()
                      .text("a\x0c"
                            "b\x0c"
                            "c")
                      .pageLayout(layout)
                      .footerBlock("Page &p"));
  ASSERT_EQ(h.init(), 1);
  EXPECT_EQ(h.fill().trace, fe04Layout(-1, -1) + "TEXT \"a\"\nPAGE_BREAK\n" +
                                fe04Layout(-1, 1) +
                                "TEXT \"b\"\nPAGE_BREAK\nTEXT \"c\"\n");
}

TEST(Structural, ObjectAnchorsTakeTheNextIndex) {
  ObjectSpec first;
  first.value1 = 5;
  first.value2 = 7;
  first.data = {1, 2, 3};
  // A copy with other values, so the trace shows which object each anchor took. 0xFFFF has to come
  // out as 65535.
  ObjectSpec second = first;
  second.value1 = 0xFFFF;
  second.value2 = 9;
  // The anchor inside the header stretch is dropped and takes no index.
  ReaderHarness h(DocBuilder()
                      .text(repeat(44, 'm') + "h\x07h\r\na\x07"
                                              "b\x07"
                                              "c")
                      .headerInText(300, 0)
                      .object(first)
                      .object(second));
  ASSERT_EQ(h.init(), 1);
  EXPECT_EQ(afterLayout(h.fill().trace),
            textLine(repeat(44, 'm')) +
                "HEADER_ANCHOR\nTEXT \"a\"\nOBJECT \"0\" 5 7 2 0\nTEXT \"b\"\n"
                "OBJECT \"1\" 65535 9 2 0\nTEXT \"c\"\n");
  // The text holds three anchor bytes but the index ends at 2. Had the one in the header counted,
  // "a" would be followed by object 1 and the last anchor would find no object.
  EXPECT_EQ(h.context().objects.nextObjectIndex, 2);
}

}  // namespace
}  // namespace msw::test
