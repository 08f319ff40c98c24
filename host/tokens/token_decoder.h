// Decoding of the reader's token stream. The plug-in is not trusted: every
// length is checked against the buffer before a byte of it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "mswreader/abi.h"

namespace msw::host {

struct TabStop {
  uint8_t kind = 0;
  int32_t position = 0;
};

// Where TK_PAGE_LAYOUT keeps its two modes in Token::values, behind the
// MSW_LAYOUT_VALUE_COUNT layout values.
inline constexpr int kHeaderModeValue = MSW_LAYOUT_VALUE_COUNT;
inline constexpr int kFooterModeValue = MSW_LAYOUT_VALUE_COUNT + 1;

struct Token {
  uint8_t code = 0;
  // TK_TEXT: the text bytes (a view into the decoded buffer); TK_OBJECT: the
  // decimal name without its NUL.
  std::span<const uint8_t> bytes;
  // TK_PARA_FORMAT: formatA, formatB, formatC; TK_PARA_SPACING: a, b;
  // TK_FONT: font id - 1, size; TK_PAGE_LAYOUT: six values, headerMode,
  // footerMode; TK_COLUMNS: count, spacing (start form); TK_ATTRIBUTE: value;
  // TK_COLOR: COLORREF; TK_OBJECT: value 1, value 2, third, fourth;
  // TK_FIELD anchor: the u32 body.
  int64_t values[8] = {};
  // TK_PARA_FORMAT: format byte; TK_TAB: leader; TK_PARA_FLAG: flag;
  // TK_COLUMNS: flag; TK_COLOR: form (0 start, 2 end); TK_FIELD: kind;
  // TK_PAGE_LAYOUT: sub-code.
  uint8_t byte = 0;
  uint8_t form = 0;         // TK_FIELD form
  bool columnsEnd = false;  // TK_COLUMNS end form
  uint32_t tabCount = 0;    // TK_TAB_STOPS
  // TK_TAB_STOPS: the first tabCount entries; decodeNext leaves the rest
  // as they were.
  TabStop tabs[MSW_MAX_TAB_STOPS] = {};
  uint32_t fillCount = 0;  // TK_FIELD form 0: placeholder bytes
  size_t offset = 0;       // where the token starts in the buffer
  size_t size = 0;         // its length in bytes
};

// Carried across fills and streams of one document: a start form of
// TK_COLUMNS with a count of 0 begins with the same five bytes as the end
// form, so the decoder must know whether a section is open.
struct DecodeState {
  bool columnsOpen = false;
};

enum class DecodeStatus {
  ok,
  end,          // no bytes left
  truncated,    // the token runs past the buffer
  unknownCode,  // a code the reader never writes
  badValue      // a field out of its range (tab count, field kind, ...)
};

// Decodes the token at `offset`; on ok advances `offset` past it.
DecodeStatus decodeNext(std::span<const uint8_t> buffer, size_t& offset,
                        DecodeState& state, Token& token);

// As decodeNext, for a pass that only checks a fill and looks for its
// objects: a whole text token or a paragraph end is passed over with only
// `token.code` set, the commonest tokens at the cost of a length check.
DecodeStatus checkNext(std::span<const uint8_t> buffer, size_t& offset,
                       DecodeState& state, Token& token);

// One readable line per token, without a newline:
//   TEXT "ab"   (escapes \" \\ \t \r \n; other bytes below 0x20 or from 0x7F
//                on as \xNN)
//   PARA_FORMAT 120 0 0 1          formatA formatB formatC formatByte
//   TAB_STOPS 1@900 2@1800         kind@position
//   TAB 0 / TAB '.'                leader, printable ones quoted
//   ATTR +4 / ATTR -4              on / off
//   PARA_SPACING 240 0
//   COLUMNS 2 1 360 / COLUMNS_END  count flag spacing
//   FIELD page / FIELD date / HEADER_ANCHOR / FOOTER_ANCHOR
//   PAGE_BREAK / PARA_END / LINE_BREAK
//   FONT 2 12                      the i32 as written (host id - 1), size
//   PAGE_LAYOUT 12240 15840 1800 1440 1800 1440 header=-1 footer=2
//   PARA_FLAG 2
//   COLOR 0x0000FF / COLOR_END     COLORREF in hex
//   OBJECT "0" 5 7 2 0             name, value 1, value 2, third, fourth
std::string formatToken(const Token& token);

// Every token of the buffer as formatToken lines, each followed by '\n'. A
// decoding error adds a last line `ERROR <status> at <offset>`.
std::string traceTokens(std::span<const uint8_t> buffer, DecodeState& state);

const char* decodeStatusName(DecodeStatus status);

}  // namespace msw::host
