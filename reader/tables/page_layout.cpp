// Page layout and columns: decoded once at opening, announced by the text
// loop through TK_PAGE_LAYOUT and TK_COLUMNS.
#include "tables/page_layout.h"

#include "interface/le_read.h"
#include "interface/reader_context.h"
#include "mswreader/mn0_format.h"
#include "text/tokens.h"

namespace msw {

namespace {

// Decodes page measures, first-page flags and column settings into ctx.layout, and writes them out
// as tokens for the text loop. loadPageLayout has to run before emitPageLayout, and
// setColumnValues before emitColumnsStart. The header and footer modes are not stored:
// emitPageLayout works them out from the document's positions, the first-page flags and the
// captured character counts, so a later announcement can differ from an earlier one. The column
// emitters keep columnsOpen in step with what has been written.
constexpr uint32_t kLayoutWordCount = MN0_LAYOUT_WORD_COUNT;
static_assert(kLayoutWordCount == MSW_LAYOUT_VALUE_COUNT);

// A short block reads as if padded with zero bytes.
uint32_t readU32Padded(Bytes b, uint32_t offset) {
  // Each byte is widened to unsigned before its shift, so a high top byte cannot run into the sign
  // bit of an int.
  return static_cast<uint32_t>(readU8(b, offset)) |
         static_cast<uint32_t>(readU8(b, offset + 1)) << 8 |
         static_cast<uint32_t>(readU8(b, offset + 2)) << 16 |
         static_cast<uint32_t>(readU8(b, offset + 3)) << 24;
}

// Low byte first: 0x34 0x12 gives 0x1234, and a block ending after 0x34 gives 0x34.
uint32_t readU16Padded(Bytes b, uint32_t offset) {
  return static_cast<uint32_t>(readU8(b, offset)) |
         static_cast<uint32_t>(readU8(b, offset + 1)) << 8;
}

// Decides how the header is offered at this moment. The first-page flag overrides everything until
// pageBreakStep clears it and announces the layout again. FE06 goes by position alone, where -1
// means there is no stretch; other variants prefer a separate block and then look at what the
// capture steps have counted.
int32_t headerMode(const ReaderContext& ctx) {
  const DocumentState& doc = ctx.doc;
  if (ctx.layout.noFirstPageHeader == 1) return MSW_STREAM_NONE;
  if (doc.variant == kVariantFE06) {
    return doc.headerStartFc != -1 ? MSW_STREAM_IN_TEXT : MSW_STREAM_NONE;
  }
  // A separate header block is offered only while the footer does not lie
  // in the text.
  if (doc.headerBlockLength != 0 && doc.footerStartFc == -1) {
    // A header block of 80 bytes is passed over when footerStartFc is 2000; the result then
    // depends on headerCharCount, and 0 gives MSW_STREAM_NONE.
    return MSW_STREAM_BLOCK;
  }
  return ctx.structure.headerCharCount != 0 ? MSW_STREAM_IN_TEXT
                                            : MSW_STREAM_NONE;
}

// Mirrors headerMode with the roles exchanged: here a header lying in the text rules out the
// separate footer block.
int32_t footerMode(const ReaderContext& ctx) {
  const DocumentState& doc = ctx.doc;
  if (ctx.layout.noFirstPageFooter == 1) return MSW_STREAM_NONE;
  if (doc.variant == kVariantFE06) {
    return doc.footerStartFc != -1 ? MSW_STREAM_IN_TEXT : MSW_STREAM_NONE;
  }
  if (doc.footerBlockLength != 0 && doc.headerStartFc == -1) {
    return MSW_STREAM_BLOCK;
  }
  return ctx.structure.footerCharCount != 0 ? MSW_STREAM_IN_TEXT
                                            : MSW_STREAM_NONE;
}

}  // namespace

void loadPageLayout(ReaderContext& ctx, const uint8_t* bytes, uint32_t length) {
  LayoutState& layout = ctx.layout;
  const Bytes b{bytes, length};
  uint32_t noHeader = 0;
  uint32_t noFooter = 0;
  // The variants differ in word width, so the same index lands elsewhere: word 5 is at byte 20 in
  // FE06 and at byte 10 otherwise.
  if (ctx.doc.variant == kVariantFE06) {
    for (uint32_t i = 0; i < kLayoutWordCount; ++i) {
      layout.layoutWords[i] = readU32Padded(b, 4 * i);
    }
    noHeader = readU32Padded(b, MN0_LAYOUT_BLOCK_NO_FIRST_HEADER);
    noFooter = readU32Padded(b, MN0_LAYOUT_BLOCK_NO_FIRST_FOOTER);
  } else {
    for (uint32_t i = 0; i < kLayoutWordCount; ++i) {
      layout.layoutWords[i] = readU16Padded(b, 2 * i);
    }
    noHeader = readU16Padded(b, MN0_LAYOUT_RECORD_NO_FIRST_HEADER);
    noFooter = readU16Padded(b, MN0_LAYOUT_RECORD_NO_FIRST_FOOTER);
  }
  // Any nonzero value becomes 1, which is what the mode functions compare with. A zero leaves the
  // flag as it was instead of clearing it.
  if (noHeader != 0) layout.noFirstPageHeader = 1;
  if (noFooter != 0) layout.noFirstPageFooter = 1;
}

void setColumnValues(ReaderContext& ctx, uint16_t flags, uint16_t spacing) {
  LayoutState& layout = ctx.layout;
  layout.columnsOn = (flags & MN0_COLUMNS_ON_BIT) != 0 ? 1 : 0;
  layout.columnFlag = (flags & MN0_COLUMN_FLAG_BIT) != 0 ? 1 : 0;
  // The count is a bit field inside the flags: shifted down first, then masked to drop the bits
  // above it.
  layout.columnCount = static_cast<int32_t>(
      (static_cast<uint32_t>(flags) >> MN0_COLUMN_COUNT_SHIFT) &
      MN0_COLUMN_COUNT_MASK);
  layout.columnSpacing = spacing;
}

void emitPageLayout(ReaderContext& ctx) {
  const uint32_t* words = ctx.layout.layoutWords;
  putU8(ctx, TK_PAGE_LAYOUT);
  putU8(ctx, MSW_PAGE_LAYOUT_SUBCODE);
  // Token order: MSW_LAYOUT_PAGE_WIDTH first, MSW_LAYOUT_MARGIN_BOTTOM last.
  static_assert(MSW_LAYOUT_PAGE_WIDTH == 0 && MSW_LAYOUT_PAGE_HEIGHT == 1 &&
                MSW_LAYOUT_MARGIN_LEFT == 2 && MSW_LAYOUT_MARGIN_TOP == 3 &&
                MSW_LAYOUT_MARGIN_RIGHT == 4 && MSW_LAYOUT_MARGIN_BOTTOM == 5);
  // The indexes say where the document keeps each value; the order of these calls is the order of
  // the token, so they must not be rearranged.
  putU32(ctx, words[MN0_LAYOUT_PAGE_WIDTH]);
  putU32(ctx, words[MN0_LAYOUT_PAGE_HEIGHT]);
  putU32(ctx, words[MN0_LAYOUT_MARGIN_LEFT]);
  putU32(ctx, words[MN0_LAYOUT_MARGIN_TOP]);
  putU32(ctx, words[MN0_LAYOUT_MARGIN_RIGHT]);
  putU32(ctx, words[MN0_LAYOUT_MARGIN_BOTTOM]);
  // Computed last and afresh, because the flags and counts behind them change while the text is
  // converted.
  putU32(ctx, static_cast<uint32_t>(headerMode(ctx)));
  putU32(ctx, static_cast<uint32_t>(footerMode(ctx)));
}

// Does not look at columnsOn or columnsOpen itself; columnStep tests both before calling.
void emitColumnsStart(ReaderContext& ctx) {
  const LayoutState& layout = ctx.layout;
  putU8(ctx, TK_COLUMNS);
  putU32(ctx, static_cast<uint32_t>(layout.columnCount));
  putU8(ctx, layout.columnFlag == 1 ? 1 : 0);
  putU32(ctx, static_cast<uint32_t>(layout.columnSpacing));
  // Keeps columnStep from writing a second start on later fills.
  ctx.mode.columnsOpen = 1;
}

// The end form stops after a count of 0, while the start form goes on with a flag byte and the
// spacing.
void emitColumnsEnd(ReaderContext& ctx) {
  putU8(ctx, TK_COLUMNS);
  putU32(ctx, 0);
  ctx.mode.columnsOpen = 0;
}

}  // namespace msw
