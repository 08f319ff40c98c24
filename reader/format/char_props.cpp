// Character properties: record decoding, and the font, colour and attribute
// tokens at run starts.
#include "format/char_props.h"

#include <cstring>

#include "interface/le_read.h"
#include "interface/reader_context.h"
#include "mswreader/mn0_format.h"
#include "text/tokens.h"

namespace msw {

namespace {

// Turns the bytes of a character record into a CharRun and, at a run start, sends the host what
// differs from the run before. Decoding happens while a page loads; sending happens later, for the
// run at runIndex. The snapshot keeps the last run of a page for comparison, so it must be taken
// before the next load clears the run table. Fonts and colours are compared run against run,
// attributes against the on/off states last sent.
constexpr int32_t kDefaultFontSize = MN0_CHAR_DEFAULT_POINTS;
constexpr uint8_t kColourStart = MSW_COLOR_START;
constexpr uint8_t kColourEnd = MSW_COLOR_END;

// Entries 0 and 1 both mean "no colour"; 8 is a near black, not black.
constexpr uint8_t kColourTable[16][3] = {
    {0, 0, 0},    {0, 0, 0},       {0, 0, 255}, {0, 255, 255},
    {0, 255, 0},  {255, 0, 255},   {255, 0, 0}, {255, 255, 0},
    {25, 25, 25}, {255, 255, 255}, {0, 0, 127}, {0, 127, 127},
    {0, 127, 0},  {127, 0, 127},   {127, 0, 0}, {191, 191, 191}};

// Red goes in the lowest byte: index 6 gives 0x000000FF, index 2 gives 0x00FF0000. Index 8 gives
// 0x00191919, which is not 0 and so still counts as a colour.
uint32_t colourRef(uint32_t index) {
  const uint8_t* rgb = kColourTable[index & 15];
  return static_cast<uint32_t>(rgb[0]) | static_cast<uint32_t>(rgb[1]) << 8 |
         static_cast<uint32_t>(rgb[2]) << 16;
}

// The host is told only what changed since it was last told.
void emitAttribute(ReaderContext& ctx, int32_t flag, int32_t& state,
                   uint32_t code) {
  if (flag != 0 && state == 0) {
    putU8(ctx, TK_ATTRIBUTE);
    putU32(ctx, MSW_ATTRIBUTE_ON | code);
    state = 1;
  } else if (flag == 0 && state == 1) {
    putU8(ctx, TK_ATTRIBUTE);
    putU32(ctx, code);
    state = 0;
  }
}

}  // namespace

void decodeCharProperties(CharRun& run, const uint8_t* bytes, uint32_t n) {
  const Bytes b{bytes, n};
  // Read without a length test because n is at least 1; the later fields are tested, since a
  // record may stop before them.
  const uint8_t flags = readU8(b, MN0_CHAR_FLAGS);
  run.attr1 = (flags & MN0_CHAR_BOLD_BIT) != 0 ? 1 : 0;
  run.attr2 = (flags & MN0_CHAR_ITALIC_BIT) != 0 ? 1 : 0;
  run.attr8 = (flags & MN0_CHAR_STRIKE_BIT) != 0 ? 1 : 0;
  run.fontNumber = n > MN0_CHAR_FONT ? readU8(b, MN0_CHAR_FONT) : 0;
  run.attr4 = n > MN0_CHAR_STYLE &&
                      (readU8(b, MN0_CHAR_STYLE) & MN0_CHAR_UNDERLINE_BIT) != 0
                  ? 1
                  : 0;
  run.fontSize = kDefaultFontSize;
  if (n > MN0_CHAR_SIZE && readU8(b, MN0_CHAR_SIZE) != 0) {
    // Integer division drops a half point: 24 gives 12, 25 also gives 12.
    run.fontSize = readU8(b, MN0_CHAR_SIZE) / 2;
  }
  run.colour = colourRef(n > MN0_CHAR_COLOUR
                             ? readU8(b, MN0_CHAR_COLOUR) & MN0_CHAR_COLOUR_MASK
                             : 0);
}

void takeCharSnapshot(ReaderContext& ctx) {
  CharFormatState& f = ctx.charFormat;
  const int32_t i = ctx.bins.chars.runIndex;
  // At the first fill nothing has been told yet: compare with nothing. An
  // index past the table (every run of the page left out) names no run.
  if (ctx.structure.firstFill != 0 || i < 0 || i >= kMaxRunsPerPage) {
    std::memset(&f.charSnapshot, 0, sizeof f.charSnapshot);
    return;
  }
  f.charSnapshot = ctx.bins.chars.runs[i];
}

void emitCharFormatting(ReaderContext& ctx) {
  const BinTableState& bins = ctx.bins;
  CharFormatState& f = ctx.charFormat;
  const int32_t i = bins.chars.runIndex;
  if (i < 0 || i >= kMaxRunsPerPage) return;
  const CharRun& run = bins.chars.runs[i];
  // The cursor already points past the loaded page, so 1 means the first page is in memory.
  const bool first = i == 0 && bins.chars.pageCursor == 1;

  const CharRun* base = &f.charSnapshot;
  if (i != 0 && f.charUseSnapshot == 0) base = &bins.chars.runs[i - 1];
  // The request for the snapshot holds for one run start only.
  f.charUseSnapshot = 0;

  if (base->fontNumber != run.fontNumber || base->fontSize != run.fontSize ||
      first) {
    putU8(ctx, TK_FONT);
    const uint32_t hostId = static_cast<uint32_t>(
        ctx.fonts.hostIds[static_cast<uint32_t>(run.fontNumber) & 0xFF]);
    putU32(ctx, hostId - 1);
    putU32(ctx, static_cast<uint32_t>(run.fontSize));
  }

  if (base->colour != run.colour) {
    // The old colour is closed before a new one opens: red to blue sends an end, then a start with
    // 0x00FF0000; red to none sends the end alone.
    if (base->colour != 0) {
      putU8(ctx, TK_COLOR);
      putU8(ctx, kColourEnd);
    }
    if (run.colour != 0) {
      putU8(ctx, TK_COLOR);
      putU8(ctx, kColourStart);
      putU32(ctx, run.colour);
    }
  } else if (first) {
    putU8(ctx, TK_COLOR);
    putU8(ctx, kColourStart);
    putU32(ctx, run.colour);
  }

  // These compare with what was sent, not with base, so a page change cannot repeat or lose a
  // switch.
  emitAttribute(ctx, run.attr4, f.attrState4, MSW_ATTRIBUTE_UNDERLINE);
  emitAttribute(ctx, run.attr1, f.attrState1, MSW_ATTRIBUTE_BOLD);
  emitAttribute(ctx, run.attr2, f.attrState2, MSW_ATTRIBUTE_ITALIC);
  emitAttribute(ctx, run.attr8, f.attrState8, MSW_ATTRIBUTE_STRIKE);
}

}  // namespace msw
