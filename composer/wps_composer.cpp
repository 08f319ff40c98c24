// Document composition.
#include "composer/wps_composer.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace msw::tools {

namespace {

// Builds the main document stream in memory and hands it, with its side streams, to the
// compound-file writer. TextBuilder collects bytes with the starts of character and paragraph
// runs; appendText turns these into property records at absolute stream offsets (fc), packPages
// lays the records into pages, and binTable indexes the pages. composeMn0 appends every part in
// turn, noting each offset from the current size, and fills in the header last, when all offsets
// and the total size are known. The order of appending therefore decides the stored offsets, so a
// part that moves must take its offset computation with it.
constexpr size_t kHeaderBytes = MN0_HEADER_BYTES;
constexpr size_t kPageBytes = MN0_PAGE_BYTES;
constexpr size_t kRunCountByte = MN0_PAGE_RUN_COUNT_BYTE;
// Start fc stored for a header or footer that the text does not hold: FE04 keeps it in both
// fields, FE06 where the part is empty.
constexpr uint32_t kNone = 0xFFFFFFFFu;

void appendU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void appendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Adds nothing when the size is already a multiple of the boundary.
void padTo(std::vector<uint8_t>& out, size_t boundary) {
  while (out.size() % boundary != 0) out.push_back(0);
}

// The property bytes of a character record (without its length byte).
std::vector<uint8_t> charRecord(const CharFormat& f) {
  std::vector<uint8_t> r;
  r.push_back(static_cast<uint8_t>((f.bold ? MN0_CHAR_BOLD_BIT : 0) |
                                   (f.italic ? MN0_CHAR_ITALIC_BIT : 0) |
                                   (f.strike ? MN0_CHAR_STRIKE_BIT : 0)));
  r.push_back(0x18);  // not read; what the word processor writes there
  r.push_back(f.font);
  r.push_back(f.underline ? MN0_CHAR_UNDERLINE_BIT : 0x00);
  // Stored in half points: 10 becomes 20. The largest size that fits the byte is 127 points.
  r.push_back(static_cast<uint8_t>(f.points * 2));
  // Without a colour the record stops after the size, at 5 bytes. With one, two zero bytes put the
  // colour at index 7 and the record has 8 bytes.
  if (f.colour != 0) {
    r.push_back(0);
    r.push_back(0);
    r.push_back(static_cast<uint8_t>(f.colour & MN0_CHAR_COLOUR_MASK));
  }
  return r;
}

uint8_t leaderBits(char leader) {
  switch (leader) {
    case '.':
      return MN0_TAB_LEADER_DOTS;
    case '-':
      return MN0_TAB_LEADER_HYPHENS;
    case '_':
      return MN0_TAB_LEADER_UNDERSCORES;
    case '=':
      return MN0_TAB_LEADER_EQUALS;
    default:
      return 0;
  }
}

// The property codes of a paragraph record.
std::vector<uint8_t> paraCodes(const ParaFormat& f) {
  std::vector<uint8_t> c;
  // Each property is a code followed by its operand, and a value equal to the default is left out.
  // A format with nothing but a left indent thus gives 3 bytes: the code and a 16-bit operand.
  if (f.align != Align::left) {
    c.push_back(MN0_PARA_CODE_ALIGN);
    c.push_back(static_cast<uint8_t>(f.align));
  }
  if (f.rightIndent != 0) {
    c.push_back(MN0_PARA_CODE_RIGHT);
    appendU16(c, f.rightIndent);
  }
  if (f.leftIndent != 0) {
    c.push_back(MN0_PARA_CODE_LEFT);
    appendU16(c, f.leftIndent);
  }
  if (f.firstLine != 0) {
    c.push_back(MN0_PARA_CODE_FIRST_LINE);
    // The cast keeps the two's complement bits, so a hanging indent of -360 is stored as 0xFE98.
    appendU16(c, static_cast<uint16_t>(f.firstLine));
  }
  if (f.flag != 0) {
    c.push_back(MN0_PARA_CODE_FLAG);
    appendU16(c, f.flag);
  }
  if (f.spaceBefore != 0) {
    c.push_back(MN0_PARA_CODE_BEFORE);
    appendU16(c, f.spaceBefore);
  }
  if (f.spaceAfter != 0) {
    c.push_back(MN0_PARA_CODE_AFTER);
    appendU16(c, f.spaceAfter);
  }
  if (!f.tabs.empty()) {
    // The operand is built apart because its length goes ahead of it. All positions come first,
    // then one byte per tab for kind and leader: two tabs give 2 + 4 + 2 = 8 bytes.
    std::vector<uint8_t> op;
    op.push_back(0);  // no deletions
    op.push_back(static_cast<uint8_t>(f.tabs.size()));
    for (const TabStop& t : f.tabs) appendU16(op, t.position);
    for (const TabStop& t : f.tabs) {
      op.push_back(static_cast<uint8_t>(static_cast<uint8_t>(t.kind) |
                                        leaderBits(t.leader)));
    }
    c.push_back(MN0_PARA_CODE_TABS);
    // One byte holds 2 + 3n for n tabs, so at most 84 tabs fit it; the length byte of the whole
    // record and the space in a page set further bounds.
    c.push_back(static_cast<uint8_t>(op.size()));
    c.insert(c.end(), op.begin(), op.end());
  }
  return c;
}

// One run of a property page: its start fc and its record (empty = none).
struct PageRun {
  // Counted from the start of the stream, header included, not from the start of the text.
  uint32_t start;
  std::vector<uint8_t> record;  // with its length byte
};

// Packs runs into 128-byte pages: fc entries and record offsets from the
// front, records from the back, identical records shared.
std::vector<std::vector<uint8_t>> packPages(const std::vector<PageRun>& runs,
                                            uint32_t textEnd) {
  // Fills one page per turn of the outer loop. `i` carries on from page to page, so runs must come
  // in ascending order of start. No runs give no pages.
  std::vector<std::vector<uint8_t>> pages;
  size_t i = 0;
  while (i < runs.size()) {
    std::vector<size_t> members;
    std::map<std::vector<uint8_t>, size_t> placed;  // record -> offset
    size_t recordStart = kRunCountByte;
    // 24 runs need 25 fc entries and 24 offset bytes, 124 in all; a 25th would bring that to 129,
    // more than a page.
    for (; i < runs.size() && members.size() < 24; ++i) {
      const PageRun& r = runs[i];
      size_t c = members.size() + 1;
      // The new record start is only tried here and is kept once the run is known to fit, so a run
      // that is turned away leaves the page as it was and opens the next one.
      size_t newStart = recordStart;
      if (!r.record.empty() && placed.count(r.record) == 0) {
        newStart -= r.record.size();
      }
      // With this run the front of the page takes c + 1 fc entries of 4 bytes and c offset bytes;
      // it must not reach into the records growing down from the back. For c = 3 that is 16 + 3 =
      // 19 bytes.
      if (4 * (c + 1) + c > newStart) break;
      if (!r.record.empty() && placed.count(r.record) == 0) {
        placed[r.record] = newStart;
      }
      recordStart = newStart;
      members.push_back(i);
    }
    // Happens only when a run does not fit even an empty page. Without the throw, `i` would never
    // advance and the loop would not end.
    if (members.empty())
      throw std::runtime_error("a record too large for a page");
    std::vector<uint8_t> page(kPageBytes, 0);
    size_t c = members.size();
    for (size_t k = 0; k < c; ++k) {
      uint32_t fc = runs[members[k]].start;
      for (int b = 0; b < 4; ++b)
        page[4 * k + b] = static_cast<uint8_t>(fc >> (8 * b));
    }
    // The closing fc is the start of the next page's first run, or the end of the text on the last
    // page, so the pages cover the text without gaps.
    uint32_t end = i < runs.size() ? runs[i].start : textEnd;
    for (int b = 0; b < 4; ++b)
      page[4 * c + b] = static_cast<uint8_t>(end >> (8 * b));
    for (size_t k = 0; k < c; ++k) {
      const PageRun& r = runs[members[k]];
      // The offset byte stays 0, which marks a run without a record.
      if (r.record.empty()) continue;
      size_t offset = placed[r.record];
      page[4 * c + 4 + k] = static_cast<uint8_t>(offset);
      // Runs that share a record write the same bytes to the same place again.
      std::copy(r.record.begin(), r.record.end(), page.begin() + offset);
    }
    page[kRunCountByte] = static_cast<uint8_t>(c);
    pages.push_back(std::move(page));
  }
  return pages;
}

// The bin table for pages that start at `firstPage` in the stream.
std::vector<uint8_t> binTable(const std::vector<std::vector<uint8_t>>& pages,
                              size_t firstPage, uint32_t textEnd) {
  // For n pages the table holds n + 1 fcs and then n page numbers of 16 bits: 3 pages give 16 + 6
  // = 22 bytes.
  std::vector<uint8_t> t;
  for (const auto& page : pages) {
    // The first four bytes of a page are the fc of its first run, as packPages wrote them.
    uint32_t fc = static_cast<uint32_t>(page[0]) | page[1] << 8 |
                  page[2] << 16 | static_cast<uint32_t>(page[3]) << 24;
    appendU32(t, fc);
  }
  appendU32(t, textEnd);
  for (size_t p = 0; p < pages.size(); ++p) {
    // Pages are numbered in whole pages from the start of the stream, which holds only if they lie
    // there one after another from an aligned offset.
    appendU16(t, static_cast<uint16_t>(firstPage + p));
  }
  return t;
}

// The text of all parts joined, with runs already moved to stream offsets and turned into records.
struct Text {
  std::string bytes;
  std::vector<PageRun> charRuns;
  std::vector<PageRun> paraRuns;
};

// Call it in the order in which the parts are to stand in the text; packPages relies on the
// ascending starts that result.
void appendText(Text& text, const TextBuilder& part) {
  // Taken before the bytes are added, so it is the fc of the part's first byte and turns the
  // part's own offsets into fcs.
  uint32_t base = static_cast<uint32_t>(kHeaderBytes + text.bytes.size());
  text.bytes += part.bytes();
  for (const auto& r : part.charRuns()) {
    std::vector<uint8_t> record = charRecord(r.format);
    // The length byte does not count itself: a record without colour starts with 5 and takes 6
    // bytes.
    record.insert(record.begin(), static_cast<uint8_t>(record.size()));
    text.charRuns.push_back(
        PageRun{base + static_cast<uint32_t>(r.start), std::move(record)});
  }
  for (const auto& r : part.paraRuns()) {
    std::vector<uint8_t> record;
    // A default format keeps an empty record, which packPages stores as offset 0.
    if (!r.format.isDefault()) {
      std::vector<uint8_t> codes = paraCodes(r.format);
      // The length counts the three zero bytes that stand between it and the codes.
      record.push_back(static_cast<uint8_t>(codes.size() + 3));
      record.insert(record.end(), 3, 0);
      record.insert(record.end(), codes.begin(), codes.end());
    }
    text.paraRuns.push_back(
        PageRun{base + static_cast<uint32_t>(r.start), std::move(record)});
  }
}

}  // namespace

// Starts a new character run only where the format changes, so neighbouring pieces of equal format
// become one run, even across a paragraph end. Empty input changes nothing, not even the format
// remembered for later.
TextBuilder& TextBuilder::run(std::string_view bytes, const CharFormat& f) {
  if (bytes.empty()) return *this;
  if (charRuns_.empty() || !(charRuns_.back().format == f)) {
    charRuns_.push_back(CharRun{bytes_.size(), f});
  }
  bytes_ += bytes;
  last_ = f;
  return *this;
}

// The paragraph mark opens no character run of its own and so falls under the last one. Each call
// adds a paragraph run, even if the format equals the one before.
TextBuilder& TextBuilder::endParagraph(const ParaFormat& f) {
  // Only for a paragraph ended before any text: character runs must cover the text from its first
  // byte, so a run in the default format is opened at 0.
  if (charRuns_.empty()) charRuns_.push_back(CharRun{bytes_.size(), last_});
  bytes_ += "\r\n";
  // Recorded with the old start; only then does the start move past the mark to the next
  // paragraph.
  paraRuns_.push_back(ParaRun{paragraphStart_, f});
  paragraphStart_ = bytes_.size();
  return *this;
}

// Throws std::out_of_range when the field reaches beyond the vector; it never grows it.
void putU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value);
  bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Appends text, pages, bin tables, fonts, header and footer blocks, objects and end record in that
// order. For FE04 the header and footer builders are ignored, for FE06 the two plain blocks are.
std::vector<uint8_t> composeMn0(const DocumentContent& doc) {
  const bool fe06 = doc.variant == Variant::fe06;
  Text text;
  uint32_t headerStart = kNone, footerStart = kNone;
  uint32_t headerEnd = 0, footerEnd = 0;
  if (fe06) {
    if (!doc.header.empty()) {
      headerStart = static_cast<uint32_t>(kHeaderBytes + text.bytes.size());
      appendText(text, doc.header);
      headerEnd = static_cast<uint32_t>(kHeaderBytes + text.bytes.size());
    }
    if (!doc.footer.empty()) {
      footerStart = static_cast<uint32_t>(kHeaderBytes + text.bytes.size());
      appendText(text, doc.footer);
      footerEnd = static_cast<uint32_t>(kHeaderBytes + text.bytes.size());
    }
  }
  appendText(text, doc.body);
  // The last paragraph mark of the text stands alone.
  if (text.bytes.size() >= 2 &&
      text.bytes.compare(text.bytes.size() - 2, 2, "\r\n") == 0) {
    // Drops only the line feed, leaving the carriage return. It must come before textEnd is taken,
    // since that value closes the last page and both bin tables.
    text.bytes.pop_back();
  }
  const uint32_t textEnd =
      static_cast<uint32_t>(kHeaderBytes + text.bytes.size());

  std::vector<uint8_t> s(kHeaderBytes + text.bytes.size(), 0);
  std::copy(text.bytes.begin(), text.bytes.end(), s.begin() + kHeaderBytes);
  // Pages are addressed by number, so the first must start on a page boundary.
  padTo(s, kPageBytes);

  auto charPages = packPages(text.charRuns, textEnd);
  // Read before the pages are inserted, while the size still points at the first of them.
  size_t firstCharPage = s.size() / kPageBytes;
  for (const auto& p : charPages) s.insert(s.end(), p.begin(), p.end());
  auto paraPages = packPages(text.paraRuns, textEnd);
  size_t firstParaPage = s.size() / kPageBytes;
  for (const auto& p : paraPages) s.insert(s.end(), p.begin(), p.end());

  auto charBins = binTable(charPages, firstCharPage, textEnd);
  uint32_t charBinOffset = static_cast<uint32_t>(s.size());
  s.insert(s.end(), charBins.begin(), charBins.end());
  auto paraBins = binTable(paraPages, firstParaPage, textEnd);
  uint32_t paraBinOffset = static_cast<uint32_t>(s.size());
  s.insert(s.end(), paraBins.begin(), paraBins.end());

  // Each entry is the number, a zero, the name's length and the name without a terminator: a
  // five-letter name takes 8 bytes. The length byte limits names to 255 bytes.
  uint32_t fontOffset = static_cast<uint32_t>(s.size());
  for (const Font& f : doc.fonts) {
    s.push_back(f.number);
    s.push_back(0);
    s.push_back(static_cast<uint8_t>(f.name.size()));
    s.insert(s.end(), f.name.begin(), f.name.end());
  }
  uint32_t fontLength = static_cast<uint32_t>(s.size()) - fontOffset;

  uint32_t headerBlock = 0, footerBlock = 0;
  if (!fe06) {
    headerBlock = static_cast<uint32_t>(s.size());
    s.insert(s.end(), doc.headerBlock.begin(), doc.headerBlock.end());
    footerBlock = static_cast<uint32_t>(s.size());
    s.insert(s.end(), doc.footerBlock.begin(), doc.footerBlock.end());
  }

  // Objects: the data of each (or, for one in a stream of its own, a short
  // record naming that stream), then the table.
  std::vector<std::pair<uint32_t, uint32_t>> objectPlaces;
  for (const ObjectContent& o : doc.objects) {
    uint32_t at = static_cast<uint32_t>(s.size());
    if (o.ownStream) {
      appendU16(s, 1);
      s.push_back(o.streamNumber);
      s.push_back(0);
      // The size is that of the data in the other stream, not of the 4-byte record written here.
      objectPlaces.emplace_back(at, static_cast<uint32_t>(o.data.size()));
    } else {
      s.insert(s.end(), o.data.begin(), o.data.end());
      objectPlaces.emplace_back(at, static_cast<uint32_t>(o.data.size()));
    }
  }
  uint32_t objectTable = 0, objectTableLength = 0;
  if (!doc.objects.empty()) {
    objectTable = static_cast<uint32_t>(s.size());
    size_t n = doc.objects.size();
    // n + 1 ascending positions, 0 to n, precede the n records, so two objects give 0, 1, 2.
    for (size_t i = 0; i <= n; ++i) appendU32(s, static_cast<uint32_t>(i));
    for (size_t i = 0; i < n; ++i) {
      const ObjectContent& o = doc.objects[i];
      // An index rather than a pointer, since the insert may move the vector's storage.
      size_t r = s.size();
      s.insert(s.end(), MN0_OBJECT_RECORD_BYTES, 0);
      putU16(s, r + MN0_OBJECT_KIND,
             o.ownStream ? MN0_OBJECT_KIND_OWN_STREAM : 1);
      putU16(s, r + MN0_OBJECT_VALUE1, o.value1);
      putU16(s, r + MN0_OBJECT_VALUE2, o.value2);
      putU32(s, r + MN0_OBJECT_SIZE, objectPlaces[i].second);
      putU32(s, r + MN0_OBJECT_OFFSET, objectPlaces[i].first);
    }
    objectTableLength = static_cast<uint32_t>(s.size()) - objectTable;
  }

  uint32_t endBlock = 0;
  // Must remain the last part appended, because it has to end the stream.
  if (fe06) {
    // The end record is the start of the stream's last 16 bytes.
    endBlock = static_cast<uint32_t>(s.size());
    appendU32(s, headerEnd - static_cast<uint32_t>(kHeaderBytes));
    appendU32(s, footerEnd - static_cast<uint32_t>(kHeaderBytes));
    s.insert(s.end(), 8, 0);
  }

  // The header area has been zero until now. Nothing may be appended after this point, or the
  // stored stream size would be out of date.
  putU16(s, MN0_HDR_MAGIC, fe06 ? MN0_MAGIC_FE06 : MN0_MAGIC_FE04);
  putU32(s, MN0_HDR_HEADER_START_FC, headerStart);
  putU32(s, MN0_HDR_FOOTER_START_FC, footerStart);
  putU32(s, MN0_HDR_TEXT_FIRST_TERM, static_cast<uint32_t>(kHeaderBytes) - 1);
  putU32(s, MN0_HDR_TEXT_SECOND_TERM, textEnd);
  putU32(s, MN0_HDR_STREAM_SIZE, static_cast<uint32_t>(s.size()));
  putU32(s, MN0_HDR_CHAR_BIN_OFFSET, charBinOffset);
  putU16(s, MN0_HDR_CHAR_BIN_LENGTH, static_cast<uint16_t>(charBins.size()));
  putU32(s, MN0_HDR_PARA_BIN_OFFSET, paraBinOffset);
  putU16(s, MN0_HDR_PARA_BIN_LENGTH, static_cast<uint16_t>(paraBins.size()));
  putU32(s, MN0_HDR_HEADER_BLOCK_OFFSET, headerBlock);
  putU16(s, MN0_HDR_HEADER_BLOCK_LENGTH,
         static_cast<uint16_t>(fe06 ? 0 : doc.headerBlock.size()));
  putU32(s, MN0_HDR_FOOTER_BLOCK_OFFSET, footerBlock);
  putU16(s, MN0_HDR_FOOTER_BLOCK_LENGTH,
         static_cast<uint16_t>(fe06 ? 0 : doc.footerBlock.size()));
  putU32(s, MN0_HDR_FONT_TABLE_OFFSET, fontOffset);
  putU16(s, MN0_HDR_FONT_TABLE_LENGTH, static_cast<uint16_t>(fontLength));
  // Written for both variants, word by word: layout[9] lands 18 bytes into the record.
  for (size_t i = 0; i < std::size(doc.layout); ++i) {
    putU16(s, MN0_HDR_LAYOUT_RECORD + 2 * i, doc.layout[i]);
  }
  putU32(s, MN0_HDR_OBJECT_TABLE_OFFSET, objectTable);
  putU16(s, MN0_HDR_OBJECT_TABLE_LENGTH,
         static_cast<uint16_t>(objectTableLength));
  putU16(s, MN0_HDR_COLUMN_FLAGS, doc.columnWord);
  putU16(s, MN0_HDR_COLUMN_SPACING, doc.columnSpacing);
  if (fe06) {
    putU32(s, MN0_HDR_END_RECORD_BASE, endBlock);
    putU16(s, MN0_HDR_END_RECORD_ADD, MN0_END_RECORD_BACK);
  }
  return s;
}

std::vector<cfb::StreamSpec> composeStreams(const DocumentContent& doc) {
  std::vector<cfb::StreamSpec> streams;
  streams.push_back({MN0_STREAM_NAME, composeMn0(doc)});
  streams.push_back({"MM", {0x4E, 0x44, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  for (const ObjectContent& o : doc.objects) {
    // Objects kept inside the main stream were already written there by composeMn0.
    if (!o.ownStream) continue;
    // A 36-byte prefix; its word at 8 says how far beyond 36 the data
    // starts.
    std::vector<uint8_t> stream(36, 0);
    putU32(stream, 0, 0x00000501);
    putU32(stream, 4, 2);
    // Zero, so the data follows the prefix at once.
    putU32(stream, 8, 0);
    putU32(stream, 12, static_cast<uint32_t>(o.data.size()));
    stream.insert(stream.end(), o.data.begin(), o.data.end());
    // The number makes the name, so objects with streams of their own need different numbers; the
    // default is 1 for each.
    streams.push_back(
        {MN0_OBJECT_STREAM_PREFIX + std::to_string(o.streamNumber),
         std::move(stream)});
  }
  return streams;
}

std::vector<uint8_t> composeDocument(const DocumentContent& doc,
                                     unsigned cfbVersion) {
  return cfb::writeCompoundFile(composeStreams(doc), cfbVersion, doc.rootTimes);
}

}  // namespace msw::tools
