// Header and footer streams: the switch between the main text, a separate
// block and a stretch of the main text.
#pragma once

#include <cstdint>

#include "format/char_props.h"
#include "format/para_props.h"

struct ReaderContext;

namespace msw {

struct ModeFlags {
  int32_t columnsOpen;   // a TK_COLUMNS start has been written, no end yet
  int32_t blockMode;     // fills go to the block converter
  int32_t inTextStream;  // an in-text stream is open; SavedPosition holds
                         // the main text
  // The stretch's first byte is still to come: the runs covering it are
  // written before it.
  int32_t streamStartPending;
  // The text stream stands somewhere no fill can go on from (a fill failed
  // half way, or a switch could not put the tables in place).
  int32_t textFailed;
};

struct SavedPosition {
  int32_t readFc;
  int32_t streamLength;
  int32_t remainingLength;
  int32_t currentFc;
  int32_t consumedBytes;
  int32_t chunkPos;
  int32_t chunkUsed;
  int32_t charRunIndex;
  int32_t paraRunIndex;
  int32_t paraPageIndex;  // paraPageCursor - 1
  int32_t charPageIndex;  // charPageCursor - 1
  CharRun charSnapshot;
  ParaRun paraSnapshot;
  int32_t attrState1;
  int32_t attrState2;
  int32_t attrState8;
  int32_t attrState4;
  // The rest of the main text's conversion state that a stretch read on its
  // own would otherwise change: a capture still running when the stream is
  // opened, a pending switch to the snapshots, and a first fill not yet made.
  // None of it is in force while the stretch is read.
  int32_t capturingHeader;
  int32_t capturingFooter;
  int32_t charUseSnapshot;
  int32_t paraUseSnapshot;
  int32_t firstFill;
  int32_t textFailed;
};

int32_t openHeaderStream(ReaderContext& ctx, int32_t mode);
int32_t openFooterStream(ReaderContext& ctx, int32_t mode);
int32_t closeHeaderFooterStream(ReaderContext& ctx);
void saveMainText(ReaderContext& ctx);
int32_t restoreMainText(ReaderContext& ctx);

}  // namespace msw
