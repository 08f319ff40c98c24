// The font table: every entry is registered with the host, and the host's id
// is kept under the document's font number.
#include "tables/font_table.h"

#include <cstring>

#include "interface/host_io.h"
#include "interface/reader_context.h"

namespace msw {

namespace {

constexpr uint32_t kEntryHeadBytes = 3;
constexpr uint32_t kMaxFaceBytes = MSW_LOGFONT_FACE_BYTES - 1;

// Registers one face name of `n` bytes, cut at 31 bytes or a zero byte.
void registerFont(ReaderContext& ctx, uint8_t number, const uint8_t* name,
                  uint32_t n) {
  uint8_t record[MSW_LOGFONT_BYTES] = {};
  uint8_t* face = record + MSW_LOGFONT_FACE_OFFSET;
  const uint32_t limit = n < kMaxFaceBytes ? n : kMaxFaceBytes;
  for (uint32_t i = 0; i < limit && name[i] != 0; ++i) face[i] = name[i];
  int32_t id = 0;
  if (ctx.head.hostCallback != nullptr) {
    id = ctx.head.hostCallback(ctx.head.hostCookie, MSW_CALLBACK_FONT, record);
  }
  ctx.fonts.hostIds[number] = id;
}

}  // namespace

int32_t loadFontTable(ReaderContext& ctx, uint32_t offset, uint32_t length) {
  if (length == 0) return 1;
  auto* table = static_cast<uint8_t*>(hostAlloc(ctx, length));
  if (table == nullptr) return 0;
  std::memset(table, 0, length);
  // Nothing is registered unless the whole table could be read.
  if (!readAt(ctx, offset, table, length)) {
    hostFree(ctx, table);
    return 0;
  }
  uint32_t at = 0;
  uint32_t left = length;
  while (left >= kEntryHeadBytes) {
    const uint8_t number = table[at];
    const uint32_t nameLength = table[at + 2];
    const uint32_t present = left - kEntryHeadBytes;
    // A name that runs past the table keeps the bytes that are there and
    // ends the table.
    const bool cut = nameLength > present;
    registerFont(ctx, number, table + at + kEntryHeadBytes,
                 cut ? present : nameLength);
    if (cut) break;
    at += kEntryHeadBytes + nameLength;
    left -= kEntryHeadBytes + nameLength;
  }
  hostFree(ctx, table);
  return 1;
}

}  // namespace msw
