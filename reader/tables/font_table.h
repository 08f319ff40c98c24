// The font table and the map from document font numbers to host font ids.
#pragma once

#include <cstdint>

struct ReaderContext;

namespace msw {

struct FontMap {
  int32_t hostIds[256];
};

int32_t loadFontTable(ReaderContext& ctx, uint32_t offset, uint32_t length);

}  // namespace msw
