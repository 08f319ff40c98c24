// Scans that find where a run of ordinary bytes ends, 16 bytes at a time
// where the processor allows, so that text is copied in runs rather than
// byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace msw::host {

// The length of the leading run of printable ASCII (0x20 to 0x7E).
size_t printableAsciiRun(const uint8_t* bytes, size_t size);

// The ready UTF-8 of each byte of a code page whose printable ASCII stands
// for itself; a length of 0 marks a byte that is not text.
struct Utf8Table {
  char utf8[256][4] = {};
  uint8_t length[256] = {};
  bool highAllText = false;  // every byte from 0x80 up is text
};

// Appends at `out` the UTF-8 of the leading bytes that are text, up to the
// first that is not, and moves `out` past it; the number of bytes taken.
// `out` must have room for four bytes a byte of input.
size_t copyText(const uint8_t* bytes, size_t size, const Utf8Table& table,
                char*& out);

// The length of the leading run without a byte that HTML and XML escape:
// & < > " '.
size_t unescapedRun(const char* text, size_t size);

// The length of the leading run without a byte that Markdown may escape
// anywhere in a line: \ ` * _ [ ] < > | ~ &.
size_t unmarkedRun(const char* text, size_t size);

// True for the UTF-8 of a C1 control, U+0080 to U+009F.
bool isC1Control(std::string_view utf8);
// A name for a terminal: control characters (C0, DEL, C1) and bytes that
// are not UTF-8 become '?'.
std::string printableName(std::string_view text);

}  // namespace msw::host
