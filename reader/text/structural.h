// Structural events of the text loop: layout, columns, run starts, header and
// footer stretches inside the main text, object anchors.
#pragma once

#include <cstdint>

struct ReaderContext;

namespace msw {

struct TextPass;
struct BinTableState;

struct CaptureMark {
  int32_t paraRunIndex;
  int32_t charRunIndex;
  int32_t paraPageIndex;  // paraPageCursor - 1
  int32_t charPageIndex;  // charPageCursor - 1
};

// Where the tables stand: the pages in memory and the current runs.
CaptureMark markTables(const BinTableState& bins);

struct StructuralState {
  int32_t firstFill;
  int32_t headerCharCount;
  int32_t footerCharCount;
  CaptureMark headerMark;
  CaptureMark footerMark;
};

// Layout token, zeroed chunk at fc 256 and the first snapshots.
void firstFillSetup(ReaderContext& ctx);
// After the refill: close the section in an in-text stream, else open one.
void columnStep(ReaderContext& ctx);
// After the percentage: the main text's last call closes an open section.
void endColumnStep(ReaderContext& ctx, int32_t percent);

// Before the first byte of an in-text stream, its own run starts not yet
// checked: writes the runs that began before the stretch and go on over it.
void streamStartStep(ReaderContext& ctx);
// Before the byte at pass.current is translated, currentFc standing on it:
// capture start, then paragraph and character run starts. 0 when a property
// page cannot be loaded.
int32_t structuralStep(ReaderContext& ctx, TextPass& pass);
// The run starts alone: for the 10 that the LF skip consumes.
int32_t runStartStep(ReaderContext& ctx, TextPass& pass);

// Byte 7 outside a capture, pending run already flushed. 0 when the object
// table has no entry left.
int32_t objectAnchor(ReaderContext& ctx);
// Right after TK_PAGE_BREAK: the layout once more when the first page lacked
// a header or footer.
void pageBreakStep(ReaderContext& ctx);
// A byte 13 met while a capture is active, before the LF skip.
void captureEndAt13(ReaderContext& ctx);
// After the byte's advance (currentFc past it, pass.current still on it).
void captureCountStep(ReaderContext& ctx, TextPass& pass);

}  // namespace msw
