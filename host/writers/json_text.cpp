// JSON string escaping with surrogate escapes for bytes that are not UTF-8.
#include "host/writers/json_text.h"

#include <cstdint>
#include <cstdio>

namespace msw::host {

namespace {

void appendEscape(std::string& out, unsigned unit) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", unit & 0xFFFFu);
  out += text;
}

}  // namespace

size_t utf8SequenceLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  uint8_t c = at(0);
  if (c < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;   // overlong
    if (c == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  if (at(1) < low || at(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((at(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void appendJsonString(std::string& out, std::string_view bytes) {
  out.push_back('"');
  size_t i = 0;
  while (i < bytes.size()) {
    size_t length = utf8SequenceLength(bytes.substr(i));
    auto c = static_cast<uint8_t>(bytes[i]);
    if (length == 0) {
      appendEscape(out, 0xDC00u + c);
      ++i;
      continue;
    }
    if (length == 1) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            appendEscape(out, c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
    } else if (c == 0xC2 && static_cast<uint8_t>(bytes[i + 1]) < 0xA0) {
      // A C1 control: harmless to JSON, not to a terminal showing it.
      appendEscape(out, static_cast<uint8_t>(bytes[i + 1]));
    } else {
      out.append(bytes.substr(i, length));
    }
    i += length;
  }
  out.push_back('"');
}

std::string jsonPath(std::string_view bytes) {
  std::string out;
  appendJsonString(out, bytes);
  return out;
}

}  // namespace msw::host
