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
// TK_PAGE_LAYOUT with the header and footer modes as they stand now.
void emitPageLayout(ReaderContext& ctx);
// TK_COLUMNS start form; sets columnsOpen to 1.
void emitColumnsStart(ReaderContext& ctx);
// TK_COLUMNS end form; sets columnsOpen to 0.
void emitColumnsEnd(ReaderContext& ctx);

}  // namespace msw
