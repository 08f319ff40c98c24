// Page layout and columns.
#pragma once

#include <cstdint>

struct ReaderContext;

namespace msw {

constexpr uint32_t kFE06LayoutUsedBytes = 76;

struct LayoutState {
  uint32_t layoutWords[6];
  int32_t noFirstPageHeader;
  int32_t noFirstPageFooter;
  int32_t columnsOn;
  int32_t columnFlag;
  int32_t columnCount;
  int32_t columnSpacing;
};

// Decodes the FE04 LayoutRecord or the FE06 LayoutBlock held in `bytes`
// (missing bytes of a short block count as 0). Cannot fail.
void loadPageLayout(ReaderContext& ctx, const uint8_t* bytes, uint32_t length);
// Column values from the header words at 142 and 144.
void setColumnValues(ReaderContext& ctx, uint16_t flags, uint16_t spacing);
void emitPageLayout(ReaderContext& ctx);
void emitColumnsStart(ReaderContext& ctx);
void emitColumnsEnd(ReaderContext& ctx);

}  // namespace msw
