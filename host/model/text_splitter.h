// The walk of one TK_TEXT's bytes in a document's code page: tabs, line
// ends and text told apart, controls dropped, so that the model gets clean
// UTF-8 pieces.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/model/codepage.h"
#include "host/model/text_scan.h"

namespace msw::host {

// Walks the bytes of one TK_TEXT. Tab, line end (13, or a 10 that does not
// follow a 13) and text are told apart, by the byte for 9, 10 and 13 and by
// the decoded character for every other byte; every other control character
// (C0, DEL, C1) is dropped.
// `afterCarriageReturn` carries a 13 across tokens, so that the 10 of a 13 10
// pair split by the reader is not a second line end.
struct TextPieces {
  virtual ~TextPieces() = default;
  virtual void text(std::string_view utf8) = 0;
  virtual void tab() = 0;
  virtual void lineEnd() = 0;
};
// The walk for one code page, with what each byte is worked out once.
class TextSplitter {
 public:
  explicit TextSplitter(const CodePage& codePage);
  void split(std::span<const uint8_t> bytes, bool& afterCarriageReturn,
             TextPieces& pieces);

 private:
  enum class Piece : uint8_t { text, tab, carriageReturn, lineFeed, dropped };
  struct Entry {
    char utf8[4] = {};
    uint8_t length = 0;
    Piece piece = Piece::dropped;
  };
  // A piece in progress goes out at these; a dropped byte leaves it open.
  static bool endsPiece(Piece piece) {
    return piece == Piece::carriageReturn || piece == Piece::lineFeed ||
           piece == Piece::tab;
  }
  std::array<Entry, 256> table_{};
  Utf8Table text_;          // the text bytes' UTF-8, for whole runs
  bool asciiAsIs_ = false;  // 0x20 to 0x7E stand for themselves
  std::string run_;         // the text of the current piece, reused
};

}  // namespace msw::host
