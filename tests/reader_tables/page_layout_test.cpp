// Page layout and columns: the values of both variants, the header and
// footer modes, and the column tokens.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reader_format/format_fixtures.h"
#include "support/doc_builder.h"
#include "support/reader_harness.h"

namespace msw::test {
namespace {

// Returns the raw bytes an emitter writes, for checks of widths and byte order that the decoded
// trace would hide. The output has to fit in 256 bytes, as the buffer is not grown while the
// emitter runs.
template <typename Emit>
std::vector<uint8_t> emittedBytes(ReaderContext& ctx, Emit emit) {
  std::vector<uint8_t> buffer(256);
  setOutput(ctx, buffer.data());
  emit(ctx);
  // Cuts the buffer down to what was written, so a comparison also catches a token that is too
  // long or too short.
  buffer.resize(static_cast<size_t>(bytesWritten(ctx, buffer.data())));
  return buffer;
}

// Each call uses a fresh reader. A failed init gives a text that cannot equal a layout line, so it
// shows up as a plain mismatch in the caller.
std::string layoutOf(const DocBuilder& doc) {
  ReaderHarness h(doc);
  if (h.init() != 1) return "refused";
  return emitted(h.context(), emitPageLayout);
}

TEST(PageLayout, SendsTheValuesInTokenOrder) {
  // Six different words make a swapped pair visible. The token sends them by index as 5, 4, 2, 0,
  // 3, 1, hence 6, 5, 3, 1, 4, 2, followed by the two modes, both -1.
  const PageLayout values{{1, 2, 3, 4, 5, 6}, 0, 0};
  {
    ReaderHarness h(DocBuilder(Variant::fe04).text("a\r").pageLayout(values));
    ASSERT_EQ(h.init(), 1);
    EXPECT_EQ(
        emittedBytes(h.context(), emitPageLayout),
        bytesOf({0x10, 0x02, 6,    0,    0,    0,    5,    0,   0, 0, 3, 0, 0,
                 0,    1,    0,    0,    0,    4,    0,    0,   0, 2, 0, 0, 0,
                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  }
  EXPECT_EQ(
      layoutOf(DocBuilder(Variant::fe06)
                   .text("a\r")
                   .pageLayout(PageLayout{{10, 20, 30, 40, 50, 60}, 0, 0})),
      "PAGE_LAYOUT 60 50 30 10 40 20 header=-1 footer=-1\n");
  // Full 32-bit values in FE06.
  EXPECT_EQ(layoutOf(DocBuilder(Variant::fe06)
                         .text("a\r")
                         .pageLayout(PageLayout{
                             {0x12345678, 0, 0, 0, 0, 0xFFFFFFFF}, 0, 0})),
            "PAGE_LAYOUT 4294967295 0 0 305419896 0 0 header=-1 footer=-1\n");
  // Without a block, FE06 sends zeros, whatever the header bytes hold.
  EXPECT_EQ(
      layoutOf(DocBuilder(Variant::fe06).text("a\r").headerInText(256, 258)),
      "PAGE_LAYOUT 0 0 0 0 0 0 header=2 footer=-1\n");
}

TEST(PageLayout, ShortFe06BlockReadsAsZeroPadded) {
  // 70 bytes: the header flag's low half is there, the footer flag is not.
  DocBuilder cut_inside_the_flags(Variant::fe06);
  cut_inside_the_flags.text("a\r")
      .headerInText(256, 258)
      .footerInText(258, 260)
      .pageLayout(PageLayout{{1, 2, 3, 4, 5, 6}, 1, 1})
      .layoutBlockLength(70);
  // The header flag's value 1 lies in the half that survives the cut, so it still suppresses the
  // header. The footer flag reads as 0, and the footer keeps mode 2 from its range in the text.
  EXPECT_EQ(layoutOf(cut_inside_the_flags),
            "PAGE_LAYOUT 6 5 3 1 4 2 header=-1 footer=2\n");

  // 10 bytes: the third word keeps its two low bytes.
  DocBuilder cut_inside_a_word(Variant::fe06);
  // 0x00030001 cut to its low half reads as 1, and the words 4, 5 and 6 behind the cut read as 0.
  // In token order that gives 0 0 1 10 0 20.
  cut_inside_a_word.text("a\r")
      .pageLayout(PageLayout{{10, 20, 0x00030001, 4, 5, 6}, 1, 1})
      .layoutBlockLength(10);
  ReaderHarness h(cut_inside_a_word);
  ASSERT_EQ(h.init(), 1);
  EXPECT_EQ(emitted(h.context(), emitPageLayout),
            "PAGE_LAYOUT 0 0 1 10 0 20 header=-1 footer=-1\n");
  EXPECT_EQ(h.context().layout.noFirstPageHeader, 0);
  // Only the block's own bytes were asked for.
  EXPECT_EQ(h.host().allocationSizes().back(), 10u);
}

// In FE04 the flags are the 16-bit header words at 114 and 116. Each case sets a bit in the high
// byte alone, so a test of just the low byte would miss it, and the stored flag is 1 whatever the
// bit was.
TEST(PageLayout, FirstPageFlags) {
  struct Case {
    const char* name;
    std::function<void(DocBuilder&)> set;
    int32_t noHeader, noFooter;
  } cases[] = {
      {"fe04_none", [](DocBuilder&) {}, 0, 0},
      {"fe04_header_word_0x0100", [](DocBuilder& d) { d.setU16(114, 0x0100); },
       1, 0},
      {"fe04_footer_word_0x8000", [](DocBuilder& d) { d.setU16(116, 0x8000); },
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocBuilder doc(Variant::fe04);
    doc.text("a\r");
    c.set(doc);
    ReaderHarness h(doc);
    ASSERT_EQ(h.init(), 1);
    EXPECT_EQ(h.context().layout.noFirstPageHeader, c.noHeader);
    EXPECT_EQ(h.context().layout.noFirstPageFooter, c.noFooter);
  }
  // FE06 flags are whole u32 words: a high byte alone sets them.
  DocBuilder doc(Variant::fe06);
  doc.text("a\r").pageLayout(PageLayout{{}, 0x01000000, 0x00000100});
  ReaderHarness h(doc);
  ASSERT_EQ(h.init(), 1);
  EXPECT_EQ(h.context().layout.noFirstPageHeader, 1);
  EXPECT_EQ(h.context().layout.noFirstPageFooter, 1);
}

// Mode 2 stands for a stream inside the text, 1 for a separate block and -1 for none. A first-page
// flag forces -1 over either source.
TEST(PageLayout, HeaderAndFooterModes) {
  struct Case {
    const char* name;
    Variant variant;
    std::function<void(DocBuilder&)> set;
    int32_t headerCount, footerCount;  // counted by the text loop
    const char* modes;
  } cases[] = {
      {"fe06_header_in_text", Variant::fe06,
       [](DocBuilder& d) { d.headerInText(300, 310); }, 0, 0,
       "header=2 footer=-1"},
      {"fe06_both_in_text", Variant::fe06,
       [](DocBuilder& d) { d.headerInText(256, 258).footerInText(258, 260); },
       0, 0, "header=2 footer=2"},
      // A block is not enough for FE06.
      {"fe06_blocks_only", Variant::fe06,
       [](DocBuilder& d) { d.headerBlock("H\r").footerBlock("F\r"); }, 0, 0,
       "header=-1 footer=-1"},
      {"fe06_no_first_page_header", Variant::fe06,
       [](DocBuilder& d) {
         d.headerInText(256, 258).footerInText(258, 260).pageLayout(
             PageLayout{{}, 1, 0});
       },
       0, 0, "header=-1 footer=2"},
      // FE04: a block counts while the other stream is not in the text.
      {"fe04_header_block", Variant::fe04,
       [](DocBuilder& d) {
         // A start in the text with a count of 0 does not hinder the header's own block: the
         // result is mode 1, not 2.
         d.headerBlock(std::string(40, 'h')).headerInText(300, 0);
       },
       0, 0, "header=1 footer=-1"},
      {"fe04_header_block_but_footer_in_text", Variant::fe04,
       [](DocBuilder& d) {
         // The text ends at 256 + 101 = 357, so a footer start of 900 is never reached. The header
         // word alone is enough to turn the header block off.
         d.headerBlock(std::string(40, 'h')).footerInText(900, 0);
       },
       0, 0, "header=-1 footer=-1"},
      {"fe04_header_block_but_footer_in_text_counted", Variant::fe04,
       [](DocBuilder& d) {
         // The same document as the case before, but with counts above 0: now both streams report
         // mode 2, the footer without any block of its own.
         d.headerBlock(std::string(40, 'h')).footerInText(900, 0);
       },
       12, 7, "header=2 footer=2"},
      {"fe04_footer_block", Variant::fe04,
       [](DocBuilder& d) { d.footerBlock("F\r"); }, 0, 0, "header=-1 footer=1"},
      {"fe04_no_first_page_footer", Variant::fe04,
       [](DocBuilder& d) {
         // The footer has a block and a count of 5, yet the flag wins and the mode stays -1.
         d.footerBlock("F\r").pageLayout(PageLayout{{}, 0, 1});
       },
       0, 5, "header=-1 footer=-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocBuilder doc(c.variant);
    doc.text(std::string(100, 'x') + "\r");
    c.set(doc);
    ReaderHarness h(doc);
    ASSERT_EQ(h.init(), 1);
    // No fill runs in this test, so the counts are put in by hand before the token is written.
    h.context().structure.headerCharCount = c.headerCount;
    h.context().structure.footerCharCount = c.footerCount;
    const std::string line = emitted(h.context(), emitPageLayout);
    // Only the modes are compared, since the six values in front differ between the variants and
    // with the cases that set a layout.
    const size_t at = line.find("header=");
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(line.substr(at), std::string(c.modes) + "\n");
  }
}

// Bit 0 is the flag, bits 1 to 4 the count and bit 11 the switch. 0x0805 has bit 11 set and low
// bits 00101, so it is on with count 2 and flag 1. 0xF7FE has all bits but 11 and 0: off, count
// 15, flag 0. Count and flag are read even while columns are off, and spacing 0xFFFF stays 65535
// instead of turning into -1.
TEST(Columns, ValuesFromTheHeaderWords) {
  struct Case {
    uint16_t word, spacing;
    int32_t on, count, flag, spacingValue;
  } cases[] = {
      {0x0805, 360, 1, 2, 1, 360},
      {0x001F, 0, 0, 15, 1, 0},
      {0x0802, 720, 1, 1, 0, 720},
      {0xF7FE, 0xFFFF, 0, 15, 0, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    ReaderHarness h(DocBuilder().text("a\r").columns(c.word, c.spacing));
    ASSERT_EQ(h.init(), 1);
    const LayoutState& l = h.context().layout;
    EXPECT_EQ(l.columnsOn, c.on);
    EXPECT_EQ(l.columnCount, c.count);
    EXPECT_EQ(l.columnFlag, c.flag);
    EXPECT_EQ(l.columnSpacing, c.spacingValue);
  }
}

TEST(Columns, StartAndEndTokens) {
  ReaderHarness h(DocBuilder().text("a\r").columns(0x0805, 360));
  ASSERT_EQ(h.init(), 1);
  ReaderContext& ctx = h.context();
  // Behind the code come the count in 32 bits, the flag in a single byte and the spacing in 32
  // bits: 0x0168 is 360.
  EXPECT_EQ(
      emittedBytes(ctx, emitColumnsStart),
      bytesOf({0x07, 0x02, 0x00, 0x00, 0x00, 0x01, 0x68, 0x01, 0x00, 0x00}));
  EXPECT_EQ(ctx.mode.columnsOpen, 1);
  // The end has the same code as the start with a count of 0, and stops there: no flag or spacing
  // follows. A decoder has to look at the count before it reads on.
  EXPECT_EQ(emittedBytes(ctx, emitColumnsEnd),
            bytesOf({0x07, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(ctx.mode.columnsOpen, 0);
  // The end leaves the layout values alone, so a section can be opened again with the same
  // numbers.
  EXPECT_EQ(emitted(ctx, emitColumnsStart), "COLUMNS 2 1 360\n");
}

}  // namespace
}  // namespace msw::test
