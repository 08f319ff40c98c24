// Whole documents through the entry points, fill by fill.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "interface/reader_context.h"
#include "support/doc_builder.h"
#include "support/memory_container.h"
#include "support/reader_harness.h"
#include "text_fixtures.h"

namespace msw::test {
namespace {

size_t countLines(const std::string& trace, const std::string& prefix) {
  size_t n = 0;
  size_t at = 0;
  while (at < trace.size()) {
    if (trace.compare(at, prefix.size(), prefix) == 0) ++n;
    const size_t eol = trace.find('\n', at);
    if (eol == std::string::npos) break;
    at = eol + 1;
  }
  return n;
}

// Three chunks; the second paragraph's 13 ends chunk 1 and its 10 opens
// chunk 2; three character and two paragraph pages change in the middle of
// chunks; an object anchor in chunk 3.
//
//   index  0     A x3000, 13 10
//          3002  B x69, 13 | 10           (fc 3258; chunk 2 starts at 3072)
//          3073  C x2000, 9               (fc 3329)
//          5074  D x1000, 13 10           (fc 5330)
//          6076  E x1000, 7, e, 13        (fc 6332; chunk 3 starts at 6144)
TEST(WholeDocument, SeveralChunksAndPropertyPages) {
  const std::string text = repeat(3000, 'A') + "\r\n" + repeat(69, 'B') +
                           "\r\n" + repeat(2000, 'C') + "\t" +
                           repeat(1000, 'D') + "\r\n" + repeat(1000, 'E') +
                           "\x07" + "e\r";
  ObjectSpec object;
  object.value1 = 3;
  object.value2 = 4;
  object.data = {9, 9};
  const std::vector<uint8_t> bold = {0x01, 0x00, 0x00, 0x00, 0x14};
  const std::vector<uint8_t> red = {0x00, 0x00, 0x01, 0x00,
                                    0x18, 0x00, 0x00, 0x06};
  const std::vector<uint8_t> italic = {0x02, 0x00, 0x01, 0x00, 0x18};
  ReaderHarness h(
      DocBuilder()
          .text(text)
          .font(0, "Times New Roman")
          .font(1, "Arial")
          .charPage({Run::props(256, fontProps(0, 24)), Run::props(3258, bold)})
          .charPage({Run::props(3329, fontProps(1, 24)), Run::props(5330, red)})
          .charPage({Run::props(6332, italic)})
          .paraPage(
              {Run::codes(256, flagCode(0)), Run::codes(3258, spacingCode(16))})
          .paraPage({Run::codes(3329, dottedTabCode()),
                     Run::codes(6332, spacingCode(32))})
          .object(object));
  ASSERT_EQ(h.init(), 1);

  FillResult first = h.fill();
  EXPECT_EQ(first.trace, fe04Layout() +
                             "PARA_FORMAT 0 0 0 0\nPARA_SPACING 0 0\n"
                             "PARA_FLAG 0\nFONT 0 12\nCOLOR 0x000000\n" +
                             textLine(repeat(3000, 'A')) +
                             "PARA_END\n"
                             "PARA_SPACING 16 0\nFONT 0 10\nATTR +1\n" +
                             textLine(repeat(69, 'B')) + "PARA_END\n");
  EXPECT_EQ(first.percent, 43);

  // The 10 left from the split CR LF is dropped at the paragraph start; the
  // first runs of the new pages compare with the last runs of the old ones.
  FillResult second = h.fill();
  EXPECT_EQ(second.trace,
            "TAB_STOPS 2@2880\nPARA_SPACING 0 0\nFONT 1 12\nATTR -1\n" +
                textLine(repeat(2000, 'C')) + "TAB '.'\nCOLOR 0x0000FF\n" +
                textLine(repeat(1000, 'D')) +
                "PARA_END\nPARA_SPACING 32 0\nCOLOR_END\nATTR +2\n" +
                textLine(repeat(68, 'E')));
  EXPECT_EQ(second.percent, 86);

  FillResult third = h.fill();
  EXPECT_EQ(third.trace, textLine(repeat(932, 'E')) +
                             "OBJECT \"0\" 3 4 2 0\nTEXT \"e\"\nPARA_END\n");
  EXPECT_EQ(third.percent, 100);

  FillResult after = h.fill();
  EXPECT_EQ(after.bytes, 0);
  EXPECT_EQ(after.percent, 100);
  EXPECT_EQ(h.freeContext(), FakeHost::kDefaultFreeResult);
  EXPECT_TRUE(h.host().balanced()) << h.host().report();
}

// FE04: header and footer stretches at the start of the text, a column
// section, and both stretches read back as streams of their own: the header
// in the middle of the main text, the footer after its end.
TEST(WholeDocument, Fe04StretchesInTheTextReadAsStreams) {
  const std::string body = repeat(3100, 'b') + "\r";
  ReaderHarness h(DocBuilder()
                      .text("Head\r\nFoot\r\n" + body)
                      .headerInText(256, 0)
                      .footerInText(262, 0)
                      .columns(0x0805, 360)
                      .font(0, "Times New Roman")
                      .charPage({Run::props(256, fontProps(0, 24)),
                                 Run::props(268, fontProps(0, 20))})
                      .paraPage({Run::codes(256, flagCode(0)),
                                 Run::codes(268, spacingCode(16))}));
  ASSERT_EQ(h.init(), 1);

  FillResult first = h.fill();
  EXPECT_EQ(first.trace, fe04Layout() +
                             "COLUMNS 2 1 360\nHEADER_ANCHOR\nFOOTER_ANCHOR\n"
                             "PARA_SPACING 16 0\nFONT 0 10\n" +
                             textLine(repeat(3060, 'b')));
  EXPECT_EQ(first.percent, 98);
  EXPECT_EQ(h.context().structure.headerCharCount, 6);
  EXPECT_EQ(h.context().structure.footerCharCount, 6);

  // The in-text stream closes the open section and starts with no formatting
  // in force.
  ASSERT_EQ(h.openStream(0, 2), 1);
  FillResult header = h.fill();
  EXPECT_EQ(header.trace,
            "COLUMNS_END\nPARA_FORMAT 0 0 0 0\nPARA_SPACING 0 0\nPARA_FLAG 0\n"
            "FONT 0 12\nCOLOR 0x000000\nTEXT \"Head\"\nPARA_END\n");
  EXPECT_EQ(header.percent, 100);
  ASSERT_EQ(h.closeStream(0), 1);

  FillResult rest = h.fill();
  EXPECT_EQ(rest.trace, "COLUMNS 2 1 360\n" + textLine(repeat(40, 'b')) +
                            "PARA_END\nCOLUMNS_END\n");
  EXPECT_EQ(rest.percent, 100);

  ASSERT_EQ(h.openStream(1, 2), 1);
  FillResult footer = h.fill();
  // It lies inside the runs that began with the header: it gets them too.
  EXPECT_EQ(footer.trace,
            "PARA_FORMAT 0 0 0 0\nPARA_SPACING 0 0\nPARA_FLAG 0\n"
            "FONT 0 12\nCOLOR 0x000000\nTEXT \"Foot\"\nPARA_END\n");
  EXPECT_EQ(footer.percent, 100);
  ASSERT_EQ(h.closeStream(1), 1);
  EXPECT_EQ(h.fill().trace, "COLUMNS 2 1 360\nCOLUMNS_END\n");
}

// FE06 as the word processor writes it: header at 256 and footer at 258, each
// 13 10, body from 260; a layout block saying the first page has no header,
// so the first page break announces the layout again.
TEST(WholeDocument, Fe06StretchesAndFirstPageLayout) {
  PageLayout layout;
  layout.words = {10, 20, 30, 40, 50, 60};
  layout.noFirstPageHeader = 1;
  const std::vector<uint8_t> stretchCodes = {0x0F, 0x08, 0x00, 0x02, 0xE0,
                                             0x10, 0xC0, 0x21, 0x01, 0x02,
                                             0x15, 0xF0, 0x00};
  ObjectSpec object;
  object.value1 = 1;
  object.value2 = 2;
  object.data = {7};
  ReaderHarness h(DocBuilder(Variant::fe06)
                      .text("\r\n\r\nOne\x0cTwo\x07\r")
                      .headerInText(256, 258)
                      .footerInText(258, 260)
                      .pageLayout(layout)
                      .columns(0x0802, 720)
                      .paraPage({Run::codes(256, stretchCodes),
                                 Run::codes(258, stretchCodes),
                                 Run::codes(260, flagCode(0))})
                      .object(object));
  ASSERT_EQ(h.init(), 1);
  FillResult main = h.fill();
  EXPECT_EQ(main.trace,
            "PAGE_LAYOUT 60 50 30 10 40 20 header=-1 footer=2\n"
            "COLUMNS 1 0 720\nFOOTER_ANCHOR\nPARA_FLAG 0\nTEXT \"One\"\n"
            "PAGE_BREAK\nPAGE_LAYOUT 60 50 30 10 40 20 header=2 footer=2\n"
            "TEXT \"Two\"\nOBJECT \"0\" 1 2 2 0\nPARA_END\nCOLUMNS_END\n");
  EXPECT_EQ(main.percent, 100);
  // A 13 10 counts 2, less the 1 taken off at the end.
  EXPECT_EQ(h.context().structure.headerCharCount, 1);
  EXPECT_EQ(h.context().structure.footerCharCount, 1);

  ASSERT_EQ(h.openStream(0, 2), 1);
  EXPECT_EQ(h.fill().trace,
            "PARA_FORMAT 0 0 0 0\nTAB_STOPS 2@4320 1@8640\nPARA_SPACING 0 0\n"
            "PARA_FLAG 2\nPARA_END\n");
  ASSERT_EQ(h.closeStream(0), 1);
}

// Every byte a date field on which a paragraph and a character run start,
// each the only run of its page, the records alternating so that every
// emission writes all it can: every run is met and the fill stays within
// the published bound.
TEST(WholeDocument, DensestChunkStaysWithinTheFillBound) {
  const std::vector<uint8_t> charA = {0x07, 0x00, 0x00, 0x20,
                                      0x18, 0x00, 0x00, 0x02};
  const std::vector<uint8_t> charB = {0x00, 0x00, 0x01, 0x00,
                                      0x14, 0x00, 0x00, 0x03};
  auto paraCodes = [](uint16_t base, uint8_t formatValue, uint16_t flag) {
    std::vector<uint8_t> codes;
    auto code16 = [&](uint8_t code, uint16_t v) {
      codes.insert(codes.end(), {code, static_cast<uint8_t>(v),
                                 static_cast<uint8_t>(v >> 8)});
    };
    code16(17, base + 1);
    code16(18, base + 2);
    code16(20, base + 3);
    codes.insert(codes.end(), {5, formatValue});
    code16(22, base + 4);
    code16(23, base + 5);
    code16(21, flag);
    const uint8_t stops = 30;
    codes.insert(codes.end(),
                 {15, static_cast<uint8_t>(2 + 3 * stops), 0, stops});
    for (uint16_t i = 0; i < stops; ++i) {
      const uint16_t position = static_cast<uint16_t>(base + 100 * (i + 1));
      codes.push_back(static_cast<uint8_t>(position));
      codes.push_back(static_cast<uint8_t>(position >> 8));
    }
    for (uint8_t i = 0; i < stops; ++i) codes.push_back(0x09);
    return codes;
  };
  DocBuilder doc;
  doc.text(repeat(3072, '\x03')).font(0, "Times New Roman").font(1, "Arial");
  for (uint32_t i = 0; i < 3072; ++i) {
    const bool even = i % 2 == 0;
    doc.charPage({Run::props(256 + i, even ? charA : charB)});
    doc.paraPage({Run::codes(
        256 + i, even ? paraCodes(1000, 1, 1) : paraCodes(2000, 2, 0))});
  }
  ReaderHarness h(doc);
  ASSERT_EQ(h.init(), 1);
  FillResult r = h.fill();
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.percent, 100);
  EXPECT_LE(static_cast<uint32_t>(r.bytes), MSW_MAX_FILL_BYTES);
  EXPECT_FALSE(r.wrotePastBytes);
  EXPECT_EQ(countLines(r.trace, "FIELD date"), 3072u);
  EXPECT_EQ(countLines(r.trace, "PARA_FORMAT"), 3072u);
  EXPECT_EQ(countLines(r.trace, "TAB_STOPS"), 3072u);
  EXPECT_EQ(countLines(r.trace, "FONT"), 3072u);
  EXPECT_EQ(countLines(r.trace, "COLOR "), 3072u);
  EXPECT_EQ(countLines(r.trace, "TEXT"), 0u);
}

struct FailureCase {
  const char* name;
  DocBuilder doc;
  void (*inject)(MemoryContainer&);  // after opening; may be null
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::vector<FailureCase> failureCases() {
  std::vector<FailureCase> cases;
  {
    DocBuilder doc;
    doc.text(repeat(400, 'x'))
        .charPage({Run::props(256, fontProps(0, 24)),
                   Run::props(260, fontProps(0, 20))})
        .charPage({Run::props(300, fontProps(0, 24))})
        .setPageByte(PageKind::chars, 1, 127, 0);
    cases.push_back({"next_char_page_without_runs", doc, nullptr});
  }
  {
    DocBuilder doc;
    doc.text(repeat(400, 'x'))
        .paraPage(
            {Run::codes(256, flagCode(0)), Run::codes(260, spacingCode(16))})
        .paraPage({Run::codes(300, flagCode(0))});
    // The chunk is read 1st, the next paragraph page 2nd.
    cases.push_back({"next_para_page_unreadable", doc, [](MemoryContainer& c) {
                       c.failCall(ContainerOp::read, 2);
                     }});
  }
  {
    ObjectSpec object;
    object.data = {1};
    DocBuilder doc;
    doc.text(
           "a\x07"
           "b\x07"
           "c")
        .object(object);
    cases.push_back({"surplus_object_anchor", doc, nullptr});
  }
  cases.push_back({"object_anchor_without_object_table",
                   DocBuilder().text("a\x07"), nullptr});
  return cases;
}

class FillFailure : public ::testing::TestWithParam<FailureCase> {};

// A failure inside the chunk leaves the loop half way through it: the stream
// is failed for good, and later fills refuse without touching the container.
TEST_P(FillFailure, ReturnsZeroAndLeavesTheCountsAlone) {
  const FailureCase& c = GetParam();
  ReaderHarness h(c.doc);
  ASSERT_EQ(h.init(), 1);
  if (c.inject != nullptr) c.inject(h.container());
  FillResult r = h.fill();
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.bytes, kUntouchedBytes);
  EXPECT_EQ(r.percent, kUntouchedPercent);
  h.container().clearFaults();
  h.container().clearCalls();
  for (int again = 0; again < 2; ++again) {
    FillResult later = h.fill();
    EXPECT_EQ(later.result, 0);
    EXPECT_EQ(later.bytes, kUntouchedBytes);
    EXPECT_EQ(later.percent, kUntouchedPercent);
  }
  EXPECT_EQ(h.container().callsText(), "");
  EXPECT_EQ(h.freeContext(), FakeHost::kDefaultFreeResult);
  EXPECT_TRUE(h.host().balanced()) << h.host().report();
}

INSTANTIATE_TEST_SUITE_P(WholeDocument, FillFailure,
                         ::testing::ValuesIn(failureCases()),
                         caseName<FailureCase>);

}  // namespace
}  // namespace msw::test
