// Code-page tables, through iconv (MultiByteToWideChar on Windows).
#include "host/model/codepage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/model/faces.h"
#include "host/model/text_scan.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace msw::host {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Windows-1252 above 0x7F, for the default that must never fail to build;
// 0 marks the five bytes it leaves undefined.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// True for the UTF-8 of a C1 control, U+0080 to U+009F.
bool isC1(std::string_view utf8) {
  return utf8.size() == 2 && static_cast<uint8_t>(utf8[0]) == 0xC2 &&
         static_cast<uint8_t>(utf8[1]) >= 0x80 &&
         static_cast<uint8_t>(utf8[1]) < 0xA0;
}

// Whole UTF-8 sequences, one or more, with nothing cut.
bool wholeUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<uint8_t>(s[i]);
    const size_t n = lead < 0x80                   ? 1
                     : lead >= 0xC2 && lead < 0xE0 ? 2
                     : lead >= 0xE0 && lead < 0xF0 ? 3
                     : lead >= 0xF0 && lead < 0xF5 ? 4
                                                   : 0;
    if (n == 0 || n > s.size() - i) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return !s.empty();
}

}  // namespace

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void CodePage::setCodePoint(uint8_t byte, uint32_t cp) {
  std::string s;
  appendUtf8(s, cp);
  Entry& e = table_[byte];
  std::memcpy(e.bytes, s.data(), s.size());
  e.length = static_cast<uint8_t>(s.size());
}

void CodePage::setUtf8(uint8_t byte, std::string_view utf8) {
  Entry& e = table_[byte];
  if (utf8.size() > sizeof e.bytes || !wholeUtf8(utf8)) {
    setCodePoint(byte, kReplacement);
    return;
  }
  std::memcpy(e.bytes, utf8.data(), utf8.size());
  e.length = static_cast<uint8_t>(utf8.size());
}

void CodePage::classify() {
  asciiAsIs_ = true;
  for (unsigned b = 0; b < 256; ++b) {
    const Entry& e = table_[b];
    const auto first = static_cast<uint8_t>(e.bytes[0]);
    // 0x7F stands for every control that is dropped.
    int control = -1;
    if (b == 13 || b == 10 || b == 9) {
      control = static_cast<int>(b);
    } else if (e.length == 1 && (first < 0x20 || first == 0x7F)) {
      control = first;
    } else if (e.length == 0 || isC1(std::string_view(e.bytes, e.length))) {
      control = 0x7F;
    }
    kinds_[b] = control < 0     ? ByteKind::text
                : control == 13 ? ByteKind::carriageReturn
                : control == 10 ? ByteKind::lineFeed
                : control == 9  ? ByteKind::tab
                                : ByteKind::dropped;
    if (b >= 0x20 && b < 0x7F &&
        (e.length != 1 || first != b || kinds_[b] != ByteKind::text)) {
      asciiAsIs_ = false;
    }
  }
}

size_t CodePage::decodeText(const uint8_t* bytes, size_t size,
                            std::string& out) const {
  // Pieces collect here and go out in a few appends; runs of ASCII long
  // enough to be worth it go straight.
  constexpr size_t kBuffer = 512;
  constexpr size_t kDirect = 64;
  char buffer[kBuffer];
  size_t used = 0;
  size_t i = 0;
  while (i < size) {
    if (asciiAsIs_) {
      const size_t run = printableAsciiRun(bytes + i, size - i);
      const char* from = reinterpret_cast<const char*>(bytes + i);
      if (run >= kDirect || run > kBuffer - used) {
        out.append(buffer, used);
        used = 0;
        out.append(from, run);
      } else {
        std::memcpy(buffer + used, from, run);
        used += run;
      }
      i += run;
      if (i == size) break;
    }
    const uint8_t b = bytes[i];
    if (kinds_[b] != ByteKind::text) break;
    if (used > kBuffer - sizeof table_[b].bytes) {
      out.append(buffer, used);
      used = 0;
    }
    const Entry& e = table_[b];
    std::memcpy(buffer + used, e.bytes, sizeof e.bytes);
    used += e.length;
    ++i;
  }
  out.append(buffer, used);
  return i;
}

const CodePage& CodePage::windows1252() {
  static const CodePage table = [] {
    // Built from its own table, which is the converter's: no converter
    // module is loaded for the default.
    CodePage cp;
    cp.name_ = "WINDOWS-1252";
    for (unsigned b = 0; b < 256; ++b) {
      uint32_t code = b;
      if (b >= 0x80 && b < 0xA0) {
        code = kWindows1252High[b - 0x80];
        if (code == 0) code = kReplacement;
      }
      cp.setCodePoint(static_cast<uint8_t>(b), code);
    }
    cp.classify();
    return cp;
  }();
  return table;
}

const CodePage& CodePage::symbolEncoding() {
  static const CodePage table = [] {
    CodePage cp;
    cp.name_ = "SYMBOL";
    for (unsigned b = 0; b < 256; ++b) {
      uint32_t code = symbolCodePoint(static_cast<uint8_t>(b));
      // Control bytes stay controls, to be told apart or dropped.
      cp.setCodePoint(static_cast<uint8_t>(b), code == 0 ? b : code);
    }
    cp.classify();
    return cp;
  }();
  return table;
}

#ifdef _WIN32

bool CodePage::build(const std::string& name, std::string* error) {
  // Accept "1252", "cp1252" and "windows-1252".
  std::string digits;
  for (char c : name) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  UINT page = digits.empty() ? 0 : static_cast<UINT>(std::atoi(digits.c_str()));
  CPINFO info{};
  if (page == 0 || !GetCPInfo(page, &info) || info.MaxCharSize != 1) {
    if (error != nullptr) {
      *error = "unknown or not a single-byte code page: " + name;
    }
    return false;
  }
  // The Windows 125x and 874 tables pass their undefined bytes through as C1
  // controls where other converters refuse them; treat them as undefined so
  // that a document reads the same on every system.
  const bool passesHoles = page == 874 || (page >= 1250 && page <= 1258);
  for (unsigned b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    wchar_t out[2] = {};
    int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, &in, 1, out, 2);
    uint32_t cp = n == 1 ? out[0] : kReplacement;
    if (passesHoles && cp >= 0x80 && cp <= 0x9F) cp = kReplacement;
    setCodePoint(static_cast<uint8_t>(b), cp);
  }
  name_ = name;
  classify();
  return true;
}

#else

bool CodePage::build(const std::string& name, std::string* error) {
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (error != nullptr) *error = "unknown encoding: " + name;
    return false;
  }
  bool singleByte = true;
  bool tooLong = false;
  for (unsigned b = 0; b < 256 && singleByte; ++b) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[1] = {static_cast<char>(b)};
    char out[16] = {};
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // A converter with combining state (CP1255, CP1258, TCVN) holds a base
    // letter back for a mark that may follow: flush it, so that every byte
    // gives its own character.
    if (r != static_cast<size_t>(-1) && inLeft == 0) {
      r = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    }
    size_t produced = sizeof out - outLeft;
    if (r == static_cast<size_t>(-1) && errno == EINVAL) {
      // An incomplete sequence: the byte starts a longer character.
      singleByte = false;
    } else if (r == static_cast<size_t>(-1) || inLeft != 0 || produced == 0) {
      setCodePoint(static_cast<uint8_t>(b), kReplacement);
    } else {
      // Some converters write a byte-order mark or shift state first; one
      // byte must give one character, or a letter and its mark that fit an
      // entry.
      const std::string_view utf8(out, produced);
      // A byte that stands for a whole syllable (TSCII) is more than the
      // table holds: refused rather than shown as U+FFFD.
      if (utf8.size() > 4 && wholeUtf8(utf8)) tooLong = true;
      setUtf8(static_cast<uint8_t>(b), utf8);
    }
  }
  iconv_close(cd);
  if (!singleByte) {
    if (error != nullptr) *error = "not a single-byte encoding: " + name;
    return false;
  }
  if (tooLong) {
    if (error != nullptr) {
      *error = "some bytes of " + name +
               " stand for several characters, which the converter does "
               "not carry";
    }
    return false;
  }
  name_ = name;
  classify();
  return true;
}

#endif

std::string CodePage::decode(std::string_view bytes) const {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) append(out, static_cast<uint8_t>(c));
  return out;
}

}  // namespace msw::host
