// The model's paragraphs as the page layout takes them: a copy that owns
// its text and objects, cut into parts at page breaks and at a bounded
// length, and a scratch-file form of it. The header and footer reach a
// writer after the main text, and the first-page flags at its end, so the
// main text waits in a scratch file until every page can be drawn whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/model/document_model.h"

namespace msw::host {

// The most text one part holds: a longer paragraph is laid out a part at a
// time, cut at the first space after this many bytes, so a paragraph of
// any length lays out in bounded memory and time.
inline constexpr size_t kPartBytes = 8 * 1024;
// A run without a space is cut after this many bytes: the line breaker's
// work on a line grows with the run it has to break inside.
inline constexpr size_t kUnbrokenBytes = 512;

struct LaidPiece {
  InlineKind kind = InlineKind::text;
  Leader leader = Leader::none;
  CharProps props;      // fontName left empty: `props.font` indexes the faces
  std::string text;     // text
  uint32_t object = 0;  // object: index into LaidParagraph::objects
};

struct LaidObject {
  long index = -1;
  MediaType type = MediaType::unknown;
  bool read = false;
  Size natural;
  std::string error;
  std::vector<uint8_t> data;
};

struct LaidParagraph {
  ParagraphProps props;
  std::vector<LaidPiece> pieces;
  std::vector<LaidObject> objects;
  bool continued = false;   // goes on from the part before it
  bool lastPart = true;     // the paragraph ends with it
  bool breakAfter = false;  // a page break follows it
  // Only a header's or footer's anchor: no line of the body.
  bool anchorOnly = false;
};

// Calls `each` with the parts of `p` in order.
void splitParagraph(const Paragraph& p,
                    const std::function<void(LaidParagraph&)>& each);

// One record of the scratch file: a part, or the columns from here on.
struct SpoolRecord {
  bool isColumns = false;
  Columns columns;
  LaidParagraph paragraph;
};
bool writeSpoolRecord(std::FILE* file, const SpoolRecord& record);
// False at the end of the file or on a record that does not read whole
// (`error` says which).
bool readSpoolRecord(std::FILE* file, SpoolRecord& record, bool& error);

}  // namespace msw::host
