// Single-byte code page to UTF-8, as a 256-entry table built once: the
// ready UTF-8 of each byte, and what the byte is to a text walk.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace msw::host {

// What a byte is to the text walk. Bytes 13, 10 and 9 are the document's
// own line ends and tab in every code page; any other byte is judged by the
// character it decodes to: a tab or line end counts as one, any other
// control (C0, DEL, C1) or an empty mapping is dropped, everything else is
// text.
enum class ByteKind : uint8_t { text, tab, carriageReturn, lineFeed, dropped };

class CodePage {
 public:
  // Builds the table for `name` (an iconv name such as "WINDOWS-1252" or
  // "CP850"; on Windows also a code page number). False, with a reason,
  // when the name is unknown or is not a single-byte code page.
  bool build(const std::string& name, std::string* error);
  // Windows-1252, which always builds.
  static const CodePage& windows1252();
  // The Symbol face's own encoding (faces.h), for text in that face.
  static const CodePage& symbolEncoding();

  // The UTF-8 for one byte; bytes the code page leaves undefined give
  // U+FFFD.
  std::string_view utf8(uint8_t byte) const {
    const Entry& e = table_[byte];
    return std::string_view(e.bytes, e.length);
  }
  void append(std::string& out, uint8_t byte) const {
    const Entry& e = table_[byte];
    out.append(e.bytes, e.length);
  }
  ByteKind kind(uint8_t byte) const { return kinds_[byte]; }
  // True when every printable ASCII byte (0x20 to 0x7E) stands for itself,
  // so that runs of them are copied as they are.
  bool asciiAsIs() const { return asciiAsIs_; }
  // Appends the UTF-8 of the leading bytes of `bytes` that are text, up to
  // the first that is not; the number of bytes taken.
  size_t decodeText(const uint8_t* bytes, size_t size, std::string& out) const;
  // A whole string of document bytes.
  std::string decode(std::string_view bytes) const;
  const std::string& name() const { return name_; }

 private:
  struct Entry {
    char bytes[4] = {};
    uint8_t length = 0;
  };
  void setCodePoint(uint8_t byte, uint32_t cp);
  // `utf8` when it is valid and fits an entry, else U+FFFD.
  void setUtf8(uint8_t byte, std::string_view utf8);
  // Derives the kinds from the finished table.
  void classify();

  std::array<Entry, 256> table_{};
  std::array<ByteKind, 256> kinds_{};
  bool asciiAsIs_ = false;
  std::string name_;
};

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, uint32_t cp);

}  // namespace msw::host
