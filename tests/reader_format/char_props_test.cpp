// Character properties: decoding of the property bytes, and the font, colour
// and attribute tokens written at run starts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reader_format/format_fixtures.h"
#include "support/doc_builder.h"
#include "support/reader_harness.h"

namespace msw::test {
namespace {

TEST(CharProperties, DecodesThePropertyBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t font, size;
    uint32_t colour;
    int32_t attr1, attr2, attr8, attr4;
  } cases[] = {
      {"one_byte", {0x07}, 0, 12, 0, 1, 1, 1, 0},
      {"other_flag_bits_ignored", {0xF8}, 0, 12, 0, 0, 0, 0, 0},
      {"font_number", {0x02, 0xFF, 200}, 200, 12, 0, 0, 1, 0, 0},
      {"attr4_is_bit_13", {0, 0, 5, 0x20}, 5, 12, 0, 0, 0, 0, 1},
      {"attr4_other_bits_ignored", {0, 0, 5, 0xDF}, 5, 12, 0, 0, 0, 0, 0},
      {"size_byte_24", {0, 0, 0, 0, 24}, 0, 12, 0, 0, 0, 0, 0},
      {"size_byte_1", {0, 0, 0, 0, 1}, 0, 0, 0, 0, 0, 0, 0},
      {"size_byte_0", {0, 0, 0, 0, 0}, 0, 12, 0, 0, 0, 0, 0},
      {"size_byte_255", {0, 0, 0, 0, 255}, 0, 127, 0, 0, 0, 0, 0},
      {"seven_bytes_no_colour", {0, 0, 0, 0, 0, 0, 6}, 0, 12, 0, 0, 0, 0, 0},
      {"colour_index_0", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 12, 0, 0, 0, 0, 0},
      {"colour_index_1", {0, 0, 0, 0, 0, 0, 0, 1}, 0, 12, 0, 0, 0, 0, 0},
      {"colour_index_2", {0, 0, 0, 0, 0, 0, 0, 2}, 0, 12, 0xFF0000, 0, 0, 0, 0},
      {"colour_index_6", {0, 0, 0, 0, 0, 0, 0, 6}, 0, 12, 0x0000FF, 0, 0, 0, 0},
      {"colour_index_8", {0, 0, 0, 0, 0, 0, 0, 8}, 0, 12, 0x191919, 0, 0, 0, 0},
      {"colour_index_10",
       {0, 0, 0, 0, 0, 0, 0, 10},
       0,
       12,
       0x7F0000,
       0,
       0,
       0,
       0},
      {"colour_high_bits_ignored",
       {0, 0, 0, 0, 0, 0, 0, 0xFF},
       0,
       12,
       0xBFBFBF,
       0,
       0,
       0,
       0},
      {"bytes_past_8_ignored",
       {0, 0, 0, 0, 0, 0, 0, 3, 9, 9},
       0,
       12,
       0xFFFF00,
       0,
       0,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every field but startFc is written, whatever the entry held.
    CharRun run{777, 99, 99, 99, 99, 99, 99, 99};
    decodeCharProperties(run, c.bytes.data(),
                         static_cast<uint32_t>(c.bytes.size()));
    EXPECT_EQ(run.startFc, 777);
    EXPECT_EQ(run.fontNumber, c.font);
    EXPECT_EQ(run.fontSize, c.size);
    EXPECT_EQ(run.colour, c.colour);
    EXPECT_EQ(run.attr1, c.attr1);
    EXPECT_EQ(run.attr2, c.attr2);
    EXPECT_EQ(run.attr8, c.attr8);
    EXPECT_EQ(run.attr4, c.attr4);
  }
}

// Fonts 0 and 3 get host ids 10 and 20, so TK_FONT carries 9 and 19.
DocBuilder withFonts() {
  DocBuilder doc;
  doc.text(std::string(100, 'x') + "\r").font(0, "Arial").font(3, "Courier");
  return doc;
}

TEST(CharFormatting, TellsTheHostWhatChanged) {
  DocBuilder doc = withFonts();
  doc.charPage({
      Run::props(256, {0x00, 0, 0, 0, 24}),
      Run::props(260, {0x00, 0, 0, 0, 24}),
      Run::props(264, {0x01, 0, 0, 0, 24, 0, 0, 6}),
      Run::props(268, {0x01, 0, 0, 0, 24, 0, 0, 2}),
      Run::props(272, {0x00, 0, 3, 0x20, 24}),
      Run::props(276, {0x06, 0, 3, 0x20, 20}),
      Run::props(280, {0x06, 0, 7, 0x20, 20}),
      Run::props(284, {0x00}),
  });
  ReaderHarness h(doc);
  h.host().queueFontIds({10, 20});
  ASSERT_EQ(h.init(), 1);
  EXPECT_EQ(walkCharRuns(h.context()),
            (std::vector<std::string>{
                // The document's first run: font and colour whatever they
                // are, the colour even when there is none.
                "FONT 9 12\nCOLOR 0x000000\n",
                // Only the start differs.
                "",
                "COLOR 0x0000FF\nATTR +1\n",
                "COLOR_END\nCOLOR 0xFF0000\n",
                // Tokens go out as font, colour, then attributes 4, 1, 2, 8.
                "FONT 19 12\nCOLOR_END\nATTR +4\nATTR -1\n",
                "FONT 19 10\nATTR +2\nATTR +8\n",
                // A number the font table does not list has host id 0.
                "FONT -1 10\n",
                "FONT 9 12\nATTR -4\nATTR -2\nATTR -8\n",
            }));
}

TEST(CharFormatting, FirstRunOfALaterPageComparesWithThePreviousPage) {
  DocBuilder doc = withFonts();
  doc.charPage({Run::props(256, {0x00, 0, 3, 0, 24}),
                Run::props(260, {0x01, 0, 3, 0, 24, 0, 0, 6})})
      .charPage({Run::props(300, {0x01, 0, 3, 0, 24, 0, 0, 6}),
                 Run::props(310, {0x01, 0, 0, 0, 24, 0, 0, 6})});
  ReaderHarness h(doc);
  h.host().queueFontIds({10, 20});
  ASSERT_EQ(h.init(), 1);
  EXPECT_EQ(walkCharRuns(h.context()),
            (std::vector<std::string>{"FONT 19 12\nCOLOR 0x000000\n",
                                      "COLOR 0x0000FF\nATTR +1\n",
                                      // Same as the last run of page one.
                                      "", "FONT 9 12\n"}));
}

TEST(CharFormatting, SnapshotBaseAfterAStretch) {
  DocBuilder doc = withFonts();
  doc.charPage({Run::props(256, {0x00, 0, 0, 0, 24, 0, 0, 6}),
                Run::props(260, {0x00, 0, 0, 0, 24, 0, 0, 6})});
  ReaderHarness h(doc);
  h.host().queueFontIds({10, 20});
  ASSERT_EQ(h.init(), 1);
  ReaderContext& ctx = h.context();

  // While the first fill is set up the snapshot is cleared, not copied.
  ctx.charFormat.charSnapshot.fontSize = 5;
  takeCharSnapshot(ctx);
  EXPECT_EQ(ctx.charFormat.charSnapshot.fontSize, 0);
  EXPECT_EQ(ctx.charFormat.charSnapshot.colour, 0u);
  ctx.structure.firstFill = 0;
  EXPECT_EQ(emitted(ctx, emitCharFormatting), "FONT 9 12\nCOLOR 0x0000FF\n");

  // Run 1 equals run 0, but with the flag set it is compared with the
  // (cleared) snapshot; the flag is then spent.
  ctx.bins.chars.runIndex = 1;
  std::memset(&ctx.charFormat.charSnapshot, 0, sizeof(CharRun));
  ctx.charFormat.charUseSnapshot = 1;
  EXPECT_EQ(emitted(ctx, emitCharFormatting), "FONT 9 12\nCOLOR 0x0000FF\n");
  EXPECT_EQ(ctx.charFormat.charUseSnapshot, 0);
  EXPECT_EQ(emitted(ctx, emitCharFormatting), "");

  // Outside the first fill the snapshot copies the current run.
  takeCharSnapshot(ctx);
  EXPECT_EQ(ctx.charFormat.charSnapshot.startFc, 260);
  EXPECT_EQ(ctx.charFormat.charSnapshot.colour, 0x0000FFu);
}

}  // namespace
}  // namespace msw::test
