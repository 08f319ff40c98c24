// Single-byte code page to UTF-8, as a 256-entry table built once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace msw::host {

class CodePage {
 public:
  // Builds the table for `name` (an iconv name such as "WINDOWS-1252" or
  // "CP850"; on Windows also a code page number). False, with a reason,
  // when the name is unknown or is not a single-byte code page.
  bool build(const std::string& name, std::string* error);
  // Windows-1252, which always builds.
  static const CodePage& windows1252();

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
  // A whole string of document bytes.
  std::string decode(std::string_view bytes) const;
  const std::string& name() const { return name_; }

 private:
  struct Entry {
    char bytes[4] = {};
    uint8_t length = 0;
  };
  void setCodePoint(uint8_t byte, uint32_t cp);

  std::array<Entry, 256> table_{};
  std::string name_;
};

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, uint32_t cp);

}  // namespace msw::host
