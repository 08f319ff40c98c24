// The face table and the Symbol encoding.
#include "host/model/faces.h"

#include <cctype>

namespace msw::host {

namespace {

constexpr std::string_view kSerif = "Liberation Serif";
constexpr std::string_view kSans = "Liberation Sans";
constexpr std::string_view kMono = "Liberation Mono";
// Has every glyph of the Symbol encoding but a few of its private ones.
constexpr std::string_view kSymbolFace = "OpenSymbol";

struct Entry {
  std::string_view key;     // folded: lower case, no spaces or hyphens
  std::string_view family;  // "" keeps the document's name
  FaceKind kind;
  FacePitch pitch;
};

// The faces of the printers and screens of the time, under the names their
// documents give them, and the family names fonts were asked for by.
constexpr Entry kFaces[] = {
    {"tmsrmn", kSerif, FaceKind::roman, FacePitch::variable},
    {"timesroman", kSerif, FaceKind::roman, FacePitch::variable},
    {"times", kSerif, FaceKind::roman, FacePitch::variable},
    {"timesnewroman", kSerif, FaceKind::roman, FacePitch::variable},
    {"timesnewromanps", kSerif, FaceKind::roman, FacePitch::variable},
    {"roman", kSerif, FaceKind::roman, FacePitch::variable},
    {"msserif", kSerif, FaceKind::roman, FacePitch::variable},
    {"centuryschoolbook", kSerif, FaceKind::roman, FacePitch::variable},
    {"newcenturyschlbk", kSerif, FaceKind::roman, FacePitch::variable},
    {"bookman", kSerif, FaceKind::roman, FacePitch::variable},
    {"palatino", kSerif, FaceKind::roman, FacePitch::variable},
    {"garamond", kSerif, FaceKind::roman, FacePitch::variable},
    {"liberationserif", kSerif, FaceKind::roman, FacePitch::variable},
    {"helv", kSans, FaceKind::swiss, FacePitch::variable},
    {"helvetica", kSans, FaceKind::swiss, FacePitch::variable},
    {"arial", kSans, FaceKind::swiss, FacePitch::variable},
    {"swiss", kSans, FaceKind::swiss, FacePitch::variable},
    {"mssansserif", kSans, FaceKind::swiss, FacePitch::variable},
    {"univers", kSans, FaceKind::swiss, FacePitch::variable},
    {"system", kSans, FaceKind::swiss, FacePitch::variable},
    {"avantgarde", kSans, FaceKind::swiss, FacePitch::variable},
    {"liberationsans", kSans, FaceKind::swiss, FacePitch::variable},
    {"arialnarrow", "Liberation Sans Narrow", FaceKind::swiss,
     FacePitch::variable},
    {"helveticanarrow", "Liberation Sans Narrow", FaceKind::swiss,
     FacePitch::variable},
    {"cour", kMono, FaceKind::modern, FacePitch::fixed},
    {"courier", kMono, FaceKind::modern, FacePitch::fixed},
    {"couriernew", kMono, FaceKind::modern, FacePitch::fixed},
    {"modern", kMono, FaceKind::modern, FacePitch::fixed},
    {"lineprinter", kMono, FaceKind::modern, FacePitch::fixed},
    {"terminal", kMono, FaceKind::modern, FacePitch::fixed},
    {"fixedsys", kMono, FaceKind::modern, FacePitch::fixed},
    {"pica", kMono, FaceKind::modern, FacePitch::fixed},
    {"elite", kMono, FaceKind::modern, FacePitch::fixed},
    {"prestige", kMono, FaceKind::modern, FacePitch::fixed},
    {"lettergothic", kMono, FaceKind::modern, FacePitch::fixed},
    {"liberationmono", kMono, FaceKind::modern, FacePitch::fixed},
    // No face of today has their metrics: the name stays, with its kind.
    {"script", "", FaceKind::script, FacePitch::variable},
    {"decorative", "", FaceKind::decorative, FacePitch::variable},
    {"wingdings", "", FaceKind::decorative, FacePitch::variable},
    {"symbol", kSymbolFace, FaceKind::symbol, FacePitch::variable},
};

// The Symbol encoding from 0x20 on; 0 for the control bytes 0x7F to 0x9F.
constexpr uint16_t kSymbolHigh[224] = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220D, 0x0028,
    0x0029, 0x2217, 0x002B, 0x002C, 0x2212, 0x002E, 0x002F, 0x0030, 0x0031,
    0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A,
    0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7,
    0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A, 0x039B,
    0x039C, 0x039D, 0x039F, 0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5,
    0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5,
    0x005F, 0xF8E5, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3,
    0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0,
    0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8,
    0x03B6, 0x007B, 0x007C, 0x007D, 0x223C, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192,
    0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193,
    0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7,
    0x2260, 0x2261, 0x2248, 0x2026, 0xF8E6, 0xF8E7, 0x21B5, 0x2135, 0x2111,
    0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283, 0x2287,
    0x2284, 0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0x00AE, 0x00A9,
    0x2122, 0x220F, 0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0,
    0x21D1, 0x21D2, 0x21D3, 0x22C4, 0x2329, 0xF8E8, 0xF8E9, 0xF8EA, 0x2211,
    0xF8EB, 0xF8EC, 0xF8ED, 0xF8EE, 0xF8EF, 0xF8F0, 0xF8F1, 0xF8F2, 0xF8F3,
    0xF8F4, 0xF8FF, 0x232A, 0x222B, 0x2320, 0xF8F5, 0x2321, 0xF8F6, 0xF8F7,
    0xF8F8, 0xF8F9, 0xF8FA, 0xF8FB, 0xF8FC, 0xF8FD, 0xF8FE, 0xFFFD,
};

std::string fold(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == ' ' || c == '-' || c == '_') continue;
    out.push_back(
        static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

bool contains(const std::string& folded, std::string_view word) {
  return folded.find(word) != std::string::npos;
}

}  // namespace

Face faceFor(std::string_view documentName) {
  const std::string key = fold(documentName);
  Face face;
  for (const Entry& e : kFaces) {
    if (e.key != key) continue;
    face.family =
        e.family.empty() ? std::string(documentName) : std::string(e.family);
    face.kind = e.kind;
    face.pitch = e.pitch;
    face.symbolEncoded = e.kind == FaceKind::symbol;
    face.known = true;
    return face;
  }
  face.family = std::string(documentName);
  if (contains(key, "mono") || contains(key, "courier") ||
      contains(key, "typewriter") || contains(key, "lettergothic")) {
    face.kind = FaceKind::modern;
    face.pitch = FacePitch::fixed;
  } else if (contains(key, "sans") || contains(key, "helv") ||
             contains(key, "arial") || contains(key, "gothic") ||
             contains(key, "verdana") || contains(key, "tahoma") ||
             contains(key, "univers") || contains(key, "swiss")) {
    face.kind = FaceKind::swiss;
  } else if (contains(key, "script")) {
    face.kind = FaceKind::script;
  }
  return face;
}

const char* faceKindName(FaceKind kind) {
  switch (kind) {
    case FaceKind::roman:
      return "roman";
    case FaceKind::swiss:
      return "swiss";
    case FaceKind::modern:
      return "modern";
    case FaceKind::script:
      return "script";
    case FaceKind::decorative:
      return "decorative";
    case FaceKind::symbol:
      return "symbol";
  }
  return "roman";
}

const char* facePitchName(FacePitch pitch) {
  return pitch == FacePitch::fixed ? "fixed" : "variable";
}

std::string_view defaultFaceName(const std::vector<std::string>& fonts) {
  if (fonts.empty() || fonts.front().empty()) return kDefaultFaceName;
  return fonts.front();
}

uint32_t symbolCodePoint(uint8_t byte) {
  return byte < 0x20 ? 0 : kSymbolHigh[byte - 0x20];
}

int symbolByte(uint32_t codePoint) {
  if (codePoint == 0) return -1;
  for (unsigned b = 0x20; b < 0x100; ++b) {
    if (kSymbolHigh[b - 0x20] == codePoint) return static_cast<int>(b);
  }
  return -1;
}

std::string symbolBytesOf(std::string_view utf8) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    auto c = static_cast<uint8_t>(utf8[i]);
    size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = length == 1   ? c
                  : length == 2 ? c & 0x1Fu
                  : length == 3 ? c & 0x0Fu
                                : c & 0x07u;
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      cp = cp << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3Fu);
    }
    i += length;
    int byte = symbolByte(cp);
    if (byte >= 0) out.push_back(static_cast<char>(byte));
  }
  return out;
}

}  // namespace msw::host
