// Header and footer streams: the switch from the main text to a separate
// text block or to a stretch of the main text, and back.
#include "interface/streams.h"

#include <cstring>

#include "interface/reader_context.h"

using namespace msw;

extern "C" {

MSW_EXPORT int32_t MSW_API mswOpenStream(ReaderContext* context, int32_t which,
                                         int32_t mode) {
  if (which != 0 && which != 1) return 1;
  if (context == nullptr || context->doc.opened == 0) return 0;
  // Page loads read the document: an own-stream object read since the last
  // fill may have left the container's word on the object's stream.
  context->head.ioStateWord = context->head.savedDocumentIoState;
  return which == 0 ? openHeaderStream(*context, mode)
                    : openFooterStream(*context, mode);
}

MSW_EXPORT int32_t MSW_API mswCloseStream(ReaderContext* context,
                                          int32_t which) {
  if (context == nullptr || context->doc.opened == 0) return 0;
  if (which != 0 && which != 1) return 1;
  context->head.ioStateWord = context->head.savedDocumentIoState;
  // Either value closes whatever is open: there is only ever one stream.
  return closeHeaderFooterStream(*context);
}

}  // extern "C"

namespace msw {
namespace {

// What the header and footer workers differ in.
struct StreamSource {
  uint32_t blockOffset;
  int32_t blockLength;
  int32_t startFc;
  int32_t charCount;
  CaptureMark mark;
};

StreamSource headerSource(const ReaderContext& ctx) {
  return {ctx.doc.headerBlockOffset, ctx.doc.headerBlockLength,
          ctx.doc.headerStartFc, ctx.structure.headerCharCount,
          ctx.structure.headerMark};
}

StreamSource footerSource(const ReaderContext& ctx) {
  return {ctx.doc.footerBlockOffset, ctx.doc.footerBlockLength,
          ctx.doc.footerStartFc, ctx.structure.footerCharCount,
          ctx.structure.footerMark};
}

// Puts one kind's page back in memory. An index of -1 means no page of the
// kind was in memory; an index the page table does not hold (a stretch the
// main text never reached records index 0 even when there are no pages) is
// treated the same, since loading it would read past the page numbers.
int32_t reloadPage(int32_t& cursor, int32_t pageIndex, int32_t pageCount,
                   int32_t (*load)(ReaderContext&), ReaderContext& ctx) {
  if (pageIndex < 0 || pageIndex >= pageCount) {
    cursor = 0;
    return 1;
  }
  cursor = pageIndex;
  return load(ctx);
}

int32_t reloadPages(ReaderContext& ctx, int32_t paraPageIndex,
                    int32_t charPageIndex) {
  BinTableState& bins = ctx.bins;
  if (reloadPage(bins.paras.pageCursor, paraPageIndex, bins.paras.pageCount,
                 loadParaPage, ctx) == 0) {
    return 0;
  }
  return reloadPage(bins.chars.pageCursor, charPageIndex, bins.chars.pageCount,
                    loadCharPage, ctx);
}

// Opening a stream over an open one would save the open stream's state over
// the main text's, so the open one is closed first, as the host's close
// would.
int32_t closeAnyOpenStream(ReaderContext& ctx) {
  if (ctx.mode.blockMode == 0 && ctx.mode.inTextStream == 0) return 1;
  return closeHeaderFooterStream(ctx);
}

int32_t openBlock(ReaderContext& ctx, const StreamSource& source) {
  BlockState& block = ctx.block;
  block.blockRemaining = block.blockLength = source.blockLength;
  block.blockReadFc = static_cast<int32_t>(source.blockOffset);
  block.blockConsumed = 0;
  std::memset(block.blockBuffer, 0, sizeof block.blockBuffer);
  block.blockUsed = kBlockPieceBytes;
  block.blockPos = 0;
  block.carriedAmpersand = 0;
  ctx.mode.blockMode = 1;
  return 1;
}

int32_t openInText(ReaderContext& ctx, const StreamSource& source) {
  ctx.mode.inTextStream = 1;
  saveMainText(ctx);

  TextState& text = ctx.text;
  text.readFc = text.currentFc = source.startFc;
  text.streamLength = text.remainingLength = source.charCount;
  text.consumedBytes = 0;
  text.chunkPos = 0;
  text.chunkUsed = kChunkBytes;
  // What the main text still had pending of its own (a capture running over
  // a chunk boundary, a switch to the snapshots, the first-fill set-up, a
  // failure) is in SavedPosition now and stays out of the stretch.
  text.capturingHeader = 0;
  text.capturingFooter = 0;
  ctx.structure.firstFill = 0;
  ctx.mode.textFailed = 0;

  if (reloadPages(ctx, source.mark.paraPageIndex, source.mark.charPageIndex) ==
      0) {
    // The tables are not where the stretch needs them.
    ctx.mode.textFailed = 1;
    return 0;
  }
  ctx.bins.chars.runIndex = source.mark.charRunIndex;
  ctx.bins.paras.runIndex = source.mark.paraRunIndex;

  // A stream starts from nothing: no attribute on, and its first runs (the
  // ones covering its first byte included) compare with empty values rather
  // than with whatever the main text told the host last.
  CharFormatState& chars = ctx.charFormat;
  chars.charSnapshot = CharRun{};
  ctx.paraFormat.paraSnapshot = ParaRun{};
  chars.attrState1 = chars.attrState2 = chars.attrState8 = chars.attrState4 = 0;
  chars.charUseSnapshot = 1;
  ctx.paraFormat.paraUseSnapshot = 1;
  ctx.mode.streamStartPending = 1;
  return 1;
}

int32_t openStream(ReaderContext& ctx, int32_t mode,
                   StreamSource (*source)(const ReaderContext&)) {
  if (closeAnyOpenStream(ctx) == 0) return 0;
  const StreamSource s = source(ctx);
  return mode == 1 ? openBlock(ctx, s) : openInText(ctx, s);
}

}  // namespace

int32_t openHeaderStream(ReaderContext& ctx, int32_t mode) {
  return openStream(ctx, mode, headerSource);
}

int32_t openFooterStream(ReaderContext& ctx, int32_t mode) {
  return openStream(ctx, mode, footerSource);
}

int32_t closeHeaderFooterStream(ReaderContext& ctx) {
  ctx.mode.blockMode = 0;
  if (ctx.mode.inTextStream == 0) return 1;
  ctx.mode.streamStartPending = 0;
  if (restoreMainText(ctx) == 0) {
    // Half the main text is back: no fill may run on it until a close works.
    ctx.mode.textFailed = 1;
    return 0;
  }
  ctx.mode.inTextStream = 0;
  return 1;
}

void saveMainText(ReaderContext& ctx) {
  SavedPosition& s = ctx.saved;
  s.text = ctx.text;
  s.tables = markTables(ctx.bins);
  s.charFormat = ctx.charFormat;
  s.paraFormat = ctx.paraFormat;
  s.firstFill = ctx.structure.firstFill;
  s.textFailed = ctx.mode.textFailed;
}

int32_t restoreMainText(ReaderContext& ctx) {
  const SavedPosition& s = ctx.saved;
  ctx.text = s.text;
  if (reloadPages(ctx, s.tables.paraPageIndex, s.tables.charPageIndex) == 0) {
    return 0;
  }
  // After the loads, which reset the run indexes.
  ctx.bins.chars.runIndex = s.tables.charRunIndex;
  ctx.bins.paras.runIndex = s.tables.paraRunIndex;
  ctx.charFormat = s.charFormat;
  ctx.paraFormat = s.paraFormat;
  ctx.structure.firstFill = s.firstFill;
  ctx.mode.textFailed = s.textFailed;
  return 1;
}

}  // namespace msw
