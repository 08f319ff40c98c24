// Structural events of the text loop.
#include "text/structural.h"

#include "interface/reader_context.h"
#include "text/text_loop.h"

namespace msw {
namespace {

void startCapture(ReaderContext& ctx, TextPass& pass, int32_t& flag,
                  CaptureMark& mark, int32_t& count) {
  // Nothing is written while a capture runs, so main text pending in front of
  // the stretch must go out now or never; it is treated as at a paragraph
  // start, which also drops the 10 of a CR LF that ended the previous stretch.
  if (!capturing(ctx)) flushPendingDroppingLf(ctx, pass);
  flag = 1;
  mark = markTables(ctx.bins);
  count = 0;
}

// What the run start of one kind calls on.
template <typename Run>
struct RunKind {
  PropertyPages<Run> BinTableState::*pages;
  // Paragraph starts drop the 10 of a CR LF in front of them.
  void (*flush)(ReaderContext&, TextPass&);
  void (*emit)(ReaderContext&);
  void (*snapshot)(ReaderContext&);
  int32_t (*load)(ReaderContext&);
};

constexpr RunKind<ParaRun> kParaKind{&BinTableState::paras,
                                     flushPendingDroppingLf, emitParaFormatting,
                                     takeParaSnapshot, loadParaPage};
constexpr RunKind<CharRun> kCharKind{&BinTableState::chars, flushPending,
                                     emitCharFormatting, takeCharSnapshot,
                                     loadCharPage};

// The leader of TK_TAB follows the paragraph runs, captured ones included.
void takeLeader(TextPass& pass, const ParaRun& run) {
  pass.leader = run.tabLeader;
}
void takeLeader(TextPass&, const CharRun&) {}

template <typename Run>
int32_t runStart(ReaderContext& ctx, TextPass& pass, const RunKind<Run>& k) {
  PropertyPages<Run>& p = ctx.bins.*k.pages;
  const int32_t i = p.runIndex;
  if (i < 0 || i >= p.runCount || ctx.text.currentFc != p.runs[i].startFc) {
    return 1;
  }
  const bool quiet = capturing(ctx);
  if (!quiet) {
    k.flush(ctx, pass);
    k.emit(ctx);
  }
  takeLeader(pass, p.runs[i]);
  p.runIndex = i + 1;
  if (p.runIndex == p.runCount && p.pageCursor < p.pageCount) {
    // Back on the run just met, so the snapshot holds the page's last run.
    p.runIndex = i;
    if (!quiet) k.snapshot(ctx);
    if (k.load(ctx) == 0) return 0;
  }
  return 1;
}

// The capture-count step for one of the two stretches (FE06 ends it by fc).
void countStretch(ReaderContext& ctx, TextPass& pass, int32_t& flag,
                  int32_t& count, int32_t endFc, int32_t noFirstPage,
                  uint8_t anchorKind) {
  if (flag == 0) return;
  count += 1;
  if (ctx.doc.variant != kVariantFE06) return;
  if (ctx.chunk.bytes[pass.current] == 10) count += 1;
  if (ctx.text.currentFc >= endFc) {
    if (noFirstPage == 0) putAnchor(ctx, anchorKind);
    count -= 1;
    flag = 0;
    ctx.paraFormat.paraUseSnapshot = 1;
    ctx.charFormat.charUseSnapshot = 1;
    pass.pending = pass.current;
  }
}

// The FE04 end of one stretch at its closing 13.
void endStretchAt13(ReaderContext& ctx, int32_t& flag, int32_t& count,
                    int32_t noFirstPage, uint8_t anchorKind) {
  if (flag == 0) return;
  if (count != 0) {
    if (noFirstPage == 0) putAnchor(ctx, anchorKind);
    count += 2;
  }
  flag = 0;
}

// Run i - 1 covers `fc` without starting on it: i is the index the stretch
// was marked with, and run i (if any) starts elsewhere. A run left out of its
// page (start 0) formats nothing, and at index 0 the covering run lies on an
// earlier page, which is not in memory.
template <typename RunT>
bool coversWithoutStart(const RunT* runs, int32_t i, int32_t count,
                        int32_t fc) {
  if (i <= 0 || i > count || i > kMaxRunsPerPage) return false;
  if (i < count && runs[i].startFc == fc) return false;
  return runs[i - 1].startFc != 0;
}

}  // namespace

CaptureMark markTables(const BinTableState& bins) {
  return {bins.paras.runIndex, bins.chars.runIndex, bins.paras.pageCursor - 1,
          bins.chars.pageCursor - 1};
}

void streamStartStep(ReaderContext& ctx) {
  BinTableState& b = ctx.bins;
  const int32_t fc = ctx.text.currentFc;
  const int32_t para = b.paras.runIndex;
  if (coversWithoutStart(b.paras.runs, para, b.paras.runCount, fc)) {
    b.paras.runIndex = para - 1;
    emitParaFormatting(ctx);
    b.paras.runIndex = para;
  }
  const int32_t chars = b.chars.runIndex;
  if (coversWithoutStart(b.chars.runs, chars, b.chars.runCount, fc)) {
    b.chars.runIndex = chars - 1;
    emitCharFormatting(ctx);
    b.chars.runIndex = chars;
  }
}

void firstFillSetup(ReaderContext& ctx) {
  emitPageLayout(ctx);
  // The chunk's bytes are left alone: the first chunk has been read into it
  // already, and nothing past the bytes read is ever looked at.
  TextState& t = ctx.text;
  ctx.text.chunkUsed = kChunkBytes;
  ctx.text.chunkPos = 0;
  t.consumedBytes = 0;
  t.currentFc = static_cast<int32_t>(kTextStartFc);
  t.readFc = static_cast<int32_t>(kTextStartFc);
  // firstFill is still set: the character snapshot is cleared, the paragraph
  // snapshot copies the current run.
  takeCharSnapshot(ctx);
  takeParaSnapshot(ctx);
  ctx.structure.firstFill = 0;
  ctx.paraFormat.paraUseSnapshot = 0;
  ctx.charFormat.charUseSnapshot = 0;
}

void columnStep(ReaderContext& ctx) {
  ModeFlags& m = ctx.mode;
  if (m.inTextStream != 0) {
    // Header and footer text never sits in a column section.
    if (m.columnsOpen != 0) {
      emitColumnsEnd(ctx);
      m.columnsOpen = 0;
    }
  } else if (ctx.layout.columnsOn != 0 && m.columnsOpen == 0) {
    emitColumnsStart(ctx);
    m.columnsOpen = 1;
  }
}

void endColumnStep(ReaderContext& ctx, int32_t percent) {
  ModeFlags& m = ctx.mode;
  if (percent == 100 && m.inTextStream == 0 && m.columnsOpen != 0) {
    emitColumnsEnd(ctx);
    m.columnsOpen = 0;
  }
}

int32_t structuralStep(ReaderContext& ctx, TextPass& pass) {
  if (ctx.mode.inTextStream == 0) {
    const int32_t fc = ctx.text.currentFc;
    DocumentState& d = ctx.doc;
    StructuralState& s = ctx.structure;
    if (d.headerStartFc != -1 && fc == d.headerStartFc) {
      startCapture(ctx, pass, ctx.text.capturingHeader, s.headerMark,
                   s.headerCharCount);
    } else if (d.footerStartFc != -1 && fc == d.footerStartFc) {
      startCapture(ctx, pass, ctx.text.capturingFooter, s.footerMark,
                   s.footerCharCount);
    }
  }
  return runStartStep(ctx, pass);
}

int32_t runStartStep(ReaderContext& ctx, TextPass& pass) {
  if (runStart(ctx, pass, kParaKind) == 0) return 0;
  return runStart(ctx, pass, kCharKind);
}

int32_t objectAnchor(ReaderContext& ctx) {
  if (emitObject(ctx) == 0) return 0;
  ctx.objects.nextObjectIndex += 1;
  return 1;
}

void pageBreakStep(ReaderContext& ctx) {
  LayoutState& l = ctx.layout;
  if (l.noFirstPageHeader != 0 || l.noFirstPageFooter != 0) {
    l.noFirstPageHeader = 0;
    l.noFirstPageFooter = 0;
    emitPageLayout(ctx);
  }
}

void captureEndAt13(ReaderContext& ctx) {
  // FE06 stretches end by position, in the count step.
  if (ctx.doc.variant == kVariantFE06) return;
  StructuralState& s = ctx.structure;
  endStretchAt13(ctx, ctx.text.capturingHeader, s.headerCharCount,
                 ctx.layout.noFirstPageHeader, MSW_FIELD_HEADER_ANCHOR);
  endStretchAt13(ctx, ctx.text.capturingFooter, s.footerCharCount,
                 ctx.layout.noFirstPageFooter, MSW_FIELD_FOOTER_ANCHOR);
  ctx.paraFormat.paraUseSnapshot = 1;
  ctx.charFormat.charUseSnapshot = 1;
}

void captureCountStep(ReaderContext& ctx, TextPass& pass) {
  StructuralState& s = ctx.structure;
  countStretch(ctx, pass, ctx.text.capturingHeader, s.headerCharCount,
               ctx.doc.headerEndFc, ctx.layout.noFirstPageHeader,
               MSW_FIELD_HEADER_ANCHOR);
  countStretch(ctx, pass, ctx.text.capturingFooter, s.footerCharCount,
               ctx.doc.footerEndFc, ctx.layout.noFirstPageFooter,
               MSW_FIELD_FOOTER_ANCHOR);
}

}  // namespace msw
