// Composes Works 3.0 (FE04) and 4.0 (FE06) word-processor documents: the
// "MN0" stream with its header, text, property pages, bin tables, font
// table, header and footer, objects and end record, laid out the way the
// word processor lays them out, wrapped in a compound file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "container/cfb_writer.h"
#include "mswreader/mn0_format.h"

namespace msw::tools {

// Works 3.0 files are FE04, Works 4.0 files FE06.
enum class Variant { fe04, fe06 };

// Values as the document stores them.
enum class Align : uint8_t {
  left = MN0_ALIGN_LEFT,
  centre = MN0_ALIGN_CENTRE,
  right = MN0_ALIGN_RIGHT,
  justify = MN0_ALIGN_JUSTIFY
};
enum class TabKind : uint8_t {
  left = MN0_TAB_LEFT,
  centre = MN0_TAB_CENTRE,
  right = MN0_TAB_RIGHT,
  decimal = MN0_TAB_DECIMAL
};

// Control bytes of the text.
inline constexpr char kPageNumber = '\x02';
inline constexpr char kDate = '\x03';
inline constexpr char kObject = '\x07';
inline constexpr char kTab = '\x09';
inline constexpr char kLineBreak = '\x0B';
inline constexpr char kPageBreak = '\x0C';

struct Font {
  uint8_t number = 0;
  std::string name;
};

struct CharFormat {
  uint8_t font = 0;
  uint8_t points = 10;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  uint8_t colour = 0;  // index into the 16 document colours; 0 = none
  bool operator==(const CharFormat&) const = default;
};

struct TabStop {
  uint16_t position = 0;  // twips
  TabKind kind = TabKind::left;
  char leader = 0;  // 0, '.', '-', '_' or '='
  bool operator==(const TabStop&) const = default;
};

struct ParaFormat {
  Align align = Align::left;
  uint16_t leftIndent = 0;  // twips
  uint16_t rightIndent = 0;
  int16_t firstLine = 0;  // relative to the left indent
  uint16_t spaceBefore = 0;
  uint16_t spaceAfter = 0;
  uint16_t flag = 0;  // operand of the flag code; the word processor uses 240
  std::vector<TabStop> tabs;
  bool isDefault() const { return *this == ParaFormat{}; }
  bool operator==(const ParaFormat&) const = default;
};

// Text built run by run and paragraph by paragraph.
class TextBuilder {
 public:
  TextBuilder& run(std::string_view bytes, const CharFormat& format);
  // Ends the paragraph with 13 10 under the format of its last run.
  TextBuilder& endParagraph(const ParaFormat& format);

  struct CharRun {
    size_t start;
    CharFormat format;
  };
  struct ParaRun {
    size_t start;
    ParaFormat format;
  };
  const std::string& bytes() const { return bytes_; }
  const std::vector<CharRun>& charRuns() const { return charRuns_; }
  const std::vector<ParaRun>& paraRuns() const { return paraRuns_; }
  bool empty() const { return bytes_.empty(); }

 private:
  std::string bytes_;
  std::vector<CharRun> charRuns_;
  std::vector<ParaRun> paraRuns_;
  size_t paragraphStart_ = 0;
  CharFormat last_;
};

struct ObjectContent {
  uint16_t value1 = 0;  // sent with the object's token
  uint16_t value2 = 0;
  std::vector<uint8_t> data;
  // Kept in a stream of its own ("VuruzudObject" and the number), or else
  // inside "MN0" (kind 1).
  bool ownStream = true;
  uint8_t streamNumber = 1;
};

struct DocumentContent {
  Variant variant = Variant::fe06;
  std::vector<Font> fonts;
  // Works 4.0 keeps header and footer in the text, ahead of the body.
  TextBuilder header;
  TextBuilder footer;
  TextBuilder body;
  // Works 3.0 keeps them as blocks of plain text with &p and &d codes.
  std::string headerBlock;
  std::string footerBlock;
  // The FE04 layout record (header bytes 100 to 127): the MN0_LAYOUT_*
  // words in their order (twips), then values the reader passes over.
  uint16_t layout[14] = {1440, 1440, 1800, 1800, 15840, 12240, 1,
                         0,    0,    720,  864,  0,     0,     0};
  uint16_t columnWord = 0;
  uint16_t columnSpacing = 0;
  std::vector<ObjectContent> objects;
  // The compound file's root times: where the saving program stamps when
  // the document was saved (0: none).
  cfb::RootTimes rootTimes;
};

// The "MN0" stream.
std::vector<uint8_t> composeMn0(const DocumentContent& doc);
// The streams of the compound file: "MN0", "MM" and the objects' streams.
std::vector<cfb::StreamSpec> composeStreams(const DocumentContent& doc);
// The whole document as a compound file.
std::vector<uint8_t> composeDocument(const DocumentContent& doc,
                                     unsigned cfbVersion = 3);

// Little-endian patching, for fixtures that damage a field.
void putU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);
void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

}  // namespace msw::tools
