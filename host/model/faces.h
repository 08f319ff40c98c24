// The face table: the old face names documents use ("Tms Rmn", "Helv",
// "Cour", the family names "Roman", "Swiss", ...) mapped to faces a client
// of today has with the same metrics, with their kind and pitch, so that
// every package names the face it will find and says what to fall back on.
// Also the Symbol encoding: text in the Symbol face is mapped to the
// characters its glyphs show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace msw::host {

enum class FaceKind : uint8_t {
  roman,
  swiss,
  modern,
  script,
  decorative,
  symbol
};
enum class FacePitch : uint8_t { variable, fixed };

struct Face {
  std::string family;  // the face to name: "Liberation Serif", ...
  FaceKind kind = FaceKind::roman;
  FacePitch pitch = FacePitch::variable;
  // The document's text in this face is in the Symbol encoding, written
  // mapped to Unicode (symbolCodePoint).
  bool symbolEncoded = false;
  bool known = false;  // the table lists the name; else `family` is it
};

// The face for a document's face name (compared without case, spaces and
// hyphens). A name the table does not list keeps its own name, its kind
// guessed from the words in it (roman when none says).
Face faceFor(std::string_view documentName);

// "roman", "swiss", "modern", "script", "decorative", "symbol".
const char* faceKindName(FaceKind kind);
const char* facePitchName(FacePitch pitch);  // "variable", "fixed"

// The face of runs that name none: the document's font 0, or this when its
// table is empty.
inline constexpr std::string_view kDefaultFaceName = "Times New Roman";
std::string_view defaultFaceName(const std::vector<std::string>& fonts);
// The size of runs that tell none, in points.
inline constexpr uint32_t kDefaultPointSize = 10;

// The Symbol encoding (Adobe's, with the euro at 0xA0 as Windows has it):
// the code point a byte shows, or 0 for a control byte (0x00 to 0x1F, 0x7F
// to 0x9F). The mapping is one to one, so symbolByte undoes it.
uint32_t symbolCodePoint(uint8_t byte);
// The byte that shows `codePoint` in the Symbol encoding; -1 for none.
int symbolByte(uint32_t codePoint);
// The document's bytes of text decoded by the Symbol encoding: the encoding
// is one to one, so the UTF-8 gives them back. A character it cannot show
// (none that the model writes) is left out.
std::string symbolBytesOf(std::string_view utf8);

}  // namespace msw::host
