// Splitting a TK_TEXT into pieces.
#include "host/model/text_splitter.h"

#include <cstring>

namespace msw::host {

TextSplitter::TextSplitter(const CodePage& codePage) {
  for (int b = 0; b < 256; ++b) {
    Entry& e = table_[static_cast<size_t>(b)];
    // Bytes 13, 10 and 9 are the document's own line ends and tab in every
    // code page. Any other byte is judged by the character it decodes to:
    // a code page may map it to a tab or line end, or to ESC, DEL or a C1
    // control, which would start an escape sequence on the user's terminal.
    uint8_t control = static_cast<uint8_t>(b);
    if (b != 13 && b != 10 && b != 9) {
      std::string_view utf8 = codePage.utf8(static_cast<uint8_t>(b));
      auto first = utf8.empty() ? 0 : static_cast<uint8_t>(utf8[0]);
      if (utf8.size() == 1 && (first < 0x20 || first == 0x7F)) {
        control = first;
      } else if (isC1Control(utf8) || utf8.empty() || utf8.size() > 4) {
        control = 0x7F;
      } else {
        e.piece = Piece::text;
        std::memcpy(e.utf8, utf8.data(), utf8.size());
        e.length = static_cast<uint8_t>(utf8.size());
        continue;
      }
    }
    // Other controls (0x1A and the like) carry nothing readable.
    e.piece = control == 13   ? Piece::carriageReturn
              : control == 10 ? Piece::lineFeed
              : control == 9  ? Piece::tab
                              : Piece::dropped;
  }
  asciiAsIs_ = true;
  for (int b = 0x20; b < 0x7F; ++b) {
    const Entry& e = table_[static_cast<size_t>(b)];
    if (e.piece != Piece::text || e.length != 1 ||
        static_cast<uint8_t>(e.utf8[0]) != b) {
      asciiAsIs_ = false;
    }
  }
  for (size_t b = 0; b < 256; ++b) {
    const Entry& e = table_[b];
    if (e.piece != Piece::text) continue;
    std::memcpy(text_.utf8[b], e.utf8, sizeof e.utf8);
    text_.length[b] = e.length;
  }
  text_.highAllText = true;
  for (size_t b = 0x80; b < 256; ++b) {
    if (text_.length[b] == 0) text_.highAllText = false;
  }
}

void TextSplitter::split(std::span<const uint8_t> bytes,
                         bool& afterCarriageReturn, TextPieces& pieces) {
  // Every byte decodes to at most four; the run is written in place.
  if (run_.size() < bytes.size() * 4) run_.resize(bytes.size() * 4);
  char* const start = run_.data();
  char* end = start;
  bool afterCr = afterCarriageReturn;
  auto flushRun = [&] {
    if (end != start) {
      pieces.text(std::string_view(start, static_cast<size_t>(end - start)));
      end = start;
    }
  };
  const uint8_t* const in = bytes.data();
  const size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    if (asciiAsIs_) {
      if (end == start) {
        // Printable ASCII, found 16 bytes at a time, alone up to the end or
        // to a byte that ends the piece, goes out from where it lies.
        const size_t ascii = printableAsciiRun(in + i, size - i);
        if (ascii != 0) {
          afterCr = false;
          const char* from = reinterpret_cast<const char*>(in + i);
          i += ascii;
          if (i == size || endsPiece(table_[in[i]].piece)) {
            pieces.text(std::string_view(from, ascii));
            continue;
          }
          std::memcpy(end, from, ascii);
          end += ascii;
        }
      } else {
        // Inside a piece, text goes through the table a run at a time.
        const size_t taken = copyText(in + i, size - i, text_, end);
        if (taken != 0) {
          afterCr = false;
          i += taken;
          if (i == size) break;
        }
      }
    }
    const Entry& e = table_[in[i++]];
    switch (e.piece) {
      case Piece::text:
        std::memcpy(end, e.utf8, sizeof e.utf8);
        end += e.length;
        afterCr = false;
        continue;
      case Piece::carriageReturn:
        flushRun();
        pieces.lineEnd();
        afterCr = true;
        continue;
      case Piece::lineFeed:
        if (!afterCr) {
          flushRun();
          pieces.lineEnd();
        }
        break;
      case Piece::tab:
        flushRun();
        pieces.tab();
        break;
      case Piece::dropped:
        break;
    }
    afterCr = false;
  }
  flushRun();
  afterCarriageReturn = afterCr;
}

}  // namespace msw::host
