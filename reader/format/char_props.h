// Character properties: decoding of character records and the font, colour
// and attribute tokens at run starts.
#pragma once

#include <cstdint>

#include "mswreader/mn0_format.h"

struct ReaderContext;

namespace msw {

constexpr uint32_t kMaxCharPropertyBytes = MN0_CHAR_RECORD_MAX_BYTES;

struct CharRun {
  int32_t startFc;
  int32_t fontNumber;
  int32_t fontSize;
  uint32_t colour;  // COLORREF 0x00BBGGRR; 0 = none
  int32_t attr1;
  int32_t attr2;
  int32_t attr8;
  int32_t attr4;
};

struct CharFormatState {
  int32_t charUseSnapshot;
  CharRun charSnapshot;
  int32_t attrState1;
  int32_t attrState2;
  int32_t attrState8;
  int32_t attrState4;
};

// Fills every field of `run` but startFc from `n` property bytes (1..80).
void decodeCharProperties(CharRun& run, const uint8_t* bytes, uint32_t n);
void takeCharSnapshot(ReaderContext& ctx);
// At most MSW_CHAR_EMISSION_MAX_BYTES.
void emitCharFormatting(ReaderContext& ctx);

}  // namespace msw
