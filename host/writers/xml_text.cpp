#include "host/writers/xml_text.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "host/model/text_scan.h"

namespace msw::host {

namespace {

// Bytes that go out as they are: printable ASCII but the five that XML
// writes as references, and tab, line feed and carriage return. Body text
// is nearly all of these, so they are copied in runs, not byte by byte.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
  for (char c : {'&', '<', '>', '"', '\''}) {
    plain[static_cast<unsigned char>(c)] = false;
  }
  for (char c : {'\t', '\n', '\r'}) plain[static_cast<unsigned char>(c)] = true;
  return plain;
}();

// Whether the eight bytes at `p` are all printable ASCII that needs no
// reference: the run scan below takes such words whole.
bool plainWord(const unsigned char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t w = 0;
  std::memcpy(&w, p, 8);
  // The high bit of a byte is set where it is zero (exact, no borrows).
  auto zeroBytes = [](uint64_t x) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((x & kLow7) + kLow7) | x | kLow7);
  };
  uint64_t special = w & kHigh;                // not ASCII
  special |= (w - 0x20 * kOnes) & ~w & kHigh;  // below 0x20 (or not ASCII)
  for (uint64_t c : {0x26u, 0x3Cu, 0x3Eu, 0x22u, 0x27u}) {
    special |= zeroBytes(w ^ (c * kOnes));
  }
  return special == 0;
}

// The length of the well-formed UTF-8 sequence at `p`, or 0.
size_t sequenceLength(const unsigned char* p, size_t left) {
  unsigned char c = p[0];
  size_t n = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
  if (n == 0 || n > left) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (c == 0xE0 && p[1] < 0xA0) return 0;
  if (c == 0xED && p[1] >= 0xA0) return 0;
  if (c == 0xF0 && p[1] < 0x90) return 0;
  if (c == 0xF4 && p[1] >= 0x90) return 0;
  return n;
}

}  // namespace

void appendXmlEscaped(std::string& out, std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t size = utf8.size();
  size_t i = 0;
  while (i < size) {
    // A run that goes out unchanged: plain bytes and whole characters.
    const size_t start = i;
    while (i < size) {
      if (i + 8 <= size && plainWord(p + i)) {
        i += 8;
        continue;
      }
      if (kPlainBytes[p[i]]) {
        ++i;
        continue;
      }
      if (p[i] < 0x80) break;
      size_t n = sequenceLength(p + i, size - i);
      // U+FFFE and U+FFFF are not characters.
      if (n == 0 || (n == 3 && p[i] == 0xEF && p[i + 1] == 0xBF &&
                     (p[i + 2] == 0xBE || p[i + 2] == 0xBF))) {
        break;
      }
      i += n;
    }
    if (i > start) out.append(utf8.data() + start, i - start);
    if (i == size) break;
    switch (p[i]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        if (p[i] >= 0x80) {
          if (sequenceLength(p + i, size - i) == 0) {
            out += "\xEF\xBF\xBD";
          } else {
            i += 3;  // a non-character, left out
            continue;
          }
        }
        // A control XML does not allow: left out.
        break;
    }
    ++i;
  }
}

void appendHtmlEscaped(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // What needs no reference goes out as a run.
    const size_t plain = unescapedRun(text.data() + i, text.size() - i);
    out.append(text.data() + i, plain);
    i += plain;
    if (i == text.size()) break;
    const char c = text[i++];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
}

}  // namespace msw::host
