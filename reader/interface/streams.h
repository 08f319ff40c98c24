// Header and footer streams: the switch between the main text, a separate
// block and a stretch of the main text.
#pragma once

#include <cstdint>

#include "format/char_props.h"
#include "format/para_props.h"
#include "text/structural.h"
#include "text/text_loop.h"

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

// The main text while an in-text stream is read: each state group that the
// stretch changes, copied whole. firstFill and textFailed are the only fields
// of their groups a stretch touches.
struct SavedPosition {
  TextState text;  // a capture running when the stream opened included
  CaptureMark tables;
  CharFormatState charFormat;
  ParaFormatState paraFormat;
  int32_t firstFill;
  int32_t textFailed;
};

int32_t openHeaderStream(ReaderContext& ctx, int32_t mode);
int32_t openFooterStream(ReaderContext& ctx, int32_t mode);
int32_t closeHeaderFooterStream(ReaderContext& ctx);
void saveMainText(ReaderContext& ctx);
int32_t restoreMainText(ReaderContext& ctx);

}  // namespace msw
