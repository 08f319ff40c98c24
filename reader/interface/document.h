// Values kept from the "MN0" stream header.
#pragma once

#include <cstdint>

#include "mswreader/mn0_format.h"

struct ReaderContext;

namespace msw {

enum : int32_t {
  kVariantNone = 0,
  kVariantFE04 = MN0_MAGIC_FE04,
  kVariantFE06 = MN0_MAGIC_FE06
};

constexpr uint32_t kStreamHeaderBytes = MN0_HEADER_BYTES;
constexpr uint32_t kTextStartFc = MN0_TEXT_START_FC;
constexpr uint32_t kFE04LayoutBytes = MN0_LAYOUT_RECORD_BYTES;

struct DocumentState {
  int32_t variant;
  uint8_t header[kStreamHeaderBytes];
  int32_t headerStartFc;
  int32_t footerStartFc;
  int32_t headerEndFc;  // FE06 only; 0 otherwise
  int32_t footerEndFc;
  uint32_t headerBlockOffset;
  uint32_t footerBlockOffset;
  int32_t headerBlockLength;
  int32_t footerBlockLength;
  uint32_t objectTableOffset;
  int32_t objectTableLength;
  // Held only while the layout is decoded during opening; released by
  // mswFreeContext when opening stopped half way.
  uint8_t* layoutBuffer;
  // mswInitDoc runs once per context; only a successful run opens it, and
  // nothing else works on a context that is not open.
  int32_t initRun;
  int32_t opened;
};

// Reads and checks the header, then runs every table loader. 1 or 0.
int32_t readHeader(ReaderContext& ctx);

}  // namespace msw
