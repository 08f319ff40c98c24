// The face table and the Symbol encoding: old names map to faces of the same
// metrics with their kind, and the Symbol table agrees with an independent
// one on the machine (Perl's Encode, whose "symbol" encoding is Adobe's).
#include "host/model/faces.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "host/model/codepage.h"
#include "host/model/document_model.h"

using namespace msw::host;

namespace {

TEST(FacesTest, OldNamesMapToMetricCompatibleFacesWithTheirKind) {
  struct Case {
    const char* name;
    const char* family;
    FaceKind kind;
    FacePitch pitch;
    bool known;
  };
  const Case cases[] = {
      {"Tms Rmn", "Liberation Serif", FaceKind::roman, FacePitch::variable,
       true},
      {"TMS RMN", "Liberation Serif", FaceKind::roman, FacePitch::variable,
       true},
      {"Times New Roman", "Liberation Serif", FaceKind::roman,
       FacePitch::variable, true},
      {"Roman", "Liberation Serif", FaceKind::roman, FacePitch::variable, true},
      {"Helv", "Liberation Sans", FaceKind::swiss, FacePitch::variable, true},
      {"Arial", "Liberation Sans", FaceKind::swiss, FacePitch::variable, true},
      {"Swiss", "Liberation Sans", FaceKind::swiss, FacePitch::variable, true},
      {"Cour", "Liberation Mono", FaceKind::modern, FacePitch::fixed, true},
      {"Courier", "Liberation Mono", FaceKind::modern, FacePitch::fixed, true},
      {"Courier New", "Liberation Mono", FaceKind::modern, FacePitch::fixed,
       true},
      {"Modern", "Liberation Mono", FaceKind::modern, FacePitch::fixed, true},
      {"Line Printer", "Liberation Mono", FaceKind::modern, FacePitch::fixed,
       true},
      {"Script", "Script", FaceKind::script, FacePitch::variable, true},
      {"Decorative", "Decorative", FaceKind::decorative, FacePitch::variable,
       true},
      {"Wingdings", "Wingdings", FaceKind::decorative, FacePitch::variable,
       true},
      {"Symbol", "OpenSymbol", FaceKind::symbol, FacePitch::variable, true},
      // Names the table does not list keep themselves, their kind guessed.
      {"Bodoni", "Bodoni", FaceKind::roman, FacePitch::variable, false},
      {"Gill Sans", "Gill Sans", FaceKind::swiss, FacePitch::variable, false},
      {"Andale Mono", "Andale Mono", FaceKind::modern, FacePitch::fixed, false},
      {"", "", FaceKind::roman, FacePitch::variable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Face f = faceFor(c.name);
    EXPECT_EQ(f.family, c.family);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.pitch, c.pitch);
    EXPECT_EQ(f.known, c.known);
    EXPECT_EQ(f.symbolEncoded, c.kind == FaceKind::symbol);
  }
  EXPECT_EQ(defaultFaceName({}), "Times New Roman");
  EXPECT_EQ(defaultFaceName({"Helv", "Tms Rmn"}), "Helv");
}

// Perl's table for 0x20 to 0xFF, one "XX:YYYY" pair a byte; "" when Perl or
// its Encode module is missing.
std::string perlSymbolTable() {
  FILE* p = popen(
      "perl -MEncode -e 'for $b (0x20..0xFF) { printf \"%02X:%04X\\n\", $b,"
      " ord(Encode::decode(\"symbol\", chr($b))) }' 2>/dev/null",
      "r");
  if (p == nullptr) return "";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  return pclose(p) == 0 ? out : "";
}

TEST(FacesTest, SymbolEncodingAgreesWithPerlsAndIsOneToOne) {
  std::string table = perlSymbolTable();
  if (table.empty()) GTEST_SKIP() << "perl with Encode is not installed";
  std::istringstream lines(table);
  std::string line;
  int compared = 0;
  while (std::getline(lines, line)) {
    unsigned byte = 0, code = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%X:%X", &byte, &code), 2) << line;
    uint32_t ours = symbolCodePoint(static_cast<uint8_t>(byte));
    if (byte >= 0x7F && byte <= 0x9F) {
      // Controls there, as in every code page: dropped from the text.
      EXPECT_EQ(ours, 0u) << line;
    } else if (byte == 0xA0) {
      // Perl leaves it undefined; Windows' Symbol face has the euro there.
      EXPECT_EQ(code, 0xFFFDu);
      EXPECT_EQ(ours, 0x20ACu);
    } else {
      EXPECT_EQ(ours, code) << line;
      ++compared;
    }
  }
  EXPECT_GT(compared, 180);
  for (unsigned b = 0; b < 256; ++b) {
    uint32_t cp = symbolCodePoint(static_cast<uint8_t>(b));
    if (cp != 0) {
      EXPECT_EQ(symbolByte(cp), static_cast<int>(b)) << b;
    }
  }
  EXPECT_EQ(symbolByte('a'), -1);  // shows as alpha
}

TEST(FacesTest, SymbolEncodingDecodesTextAndGivesItsBytesBack) {
  const CodePage& symbol = CodePage::symbolEncoding();
  EXPECT_EQ(symbol.decode("abgpW"), "αβγπΩ");
  EXPECT_EQ(symbol.decode("\xA5\xB3\xD6"), "∞≥√");
  EXPECT_EQ(symbol.kind('\t'), ByteKind::tab);
  EXPECT_EQ(symbol.kind(13), ByteKind::carriageReturn);
  EXPECT_EQ(symbol.kind(0x85), ByteKind::dropped);
  EXPECT_EQ(symbolBytesOf("αβ∞ξ"), std::string("ab\xA5x"));
  EXPECT_EQ(symbolBytesOf("x"), "");  // no byte shows a Latin x
}

TEST(FacesTest, HeaderDistanceStaysInsideSmallMargins) {
  EXPECT_EQ(headerDistanceFor(1440), 720);
  EXPECT_EQ(headerDistanceFor(720), 720);
  EXPECT_EQ(headerDistanceFor(719), 359);
  EXPECT_EQ(headerDistanceFor(0), 0);
  EXPECT_EQ(headerDistanceFor(-5), 0);
  PageSetup page;
  page.marginTop = 360;
  EXPECT_EQ(page.headerDistance(), 180);
  EXPECT_EQ(page.footerDistance(), 720);
}

}  // namespace
