/*
 * Collects the pieces of a document through chained setters and turns them into stream bytes only
 * when asked. layOut composes everything in one pass: it appends each part to a growing buffer,
 * notes its offset in a DocPlacement and writes that offset back into the header zeroed at the
 * start. build, placement and appendRaw each run layOut afresh on the stored pieces, so their
 * offsets agree only while the content stays the same; frozen_ enforces that from the first
 * appendRaw on. Byte patches are held apart, and build applies them to the finished stream.
 */
#include "support/doc_builder.h"

#include <algorithm>
#include <stdexcept>

namespace msw::test {
namespace {

constexpr uint32_t kHeaderBytes = MN0_HEADER_BYTES;
constexpr uint32_t kPageBytes = MN0_PAGE_BYTES;
constexpr uint32_t kRunCountByte = MN0_PAGE_RUN_COUNT_BYTE;
constexpr uint32_t kLayoutBlockBytes = 80;
constexpr uint32_t kEndRecordArea = MN0_END_RECORD_BACK;
constexpr uint32_t kObjectRecordBytes = MN0_OBJECT_RECORD_BYTES;
constexpr uint32_t kKind3Prefix = MN0_OBJECT_PREFIX_BYTES;

// The layout record of the real files, u16 each, header bytes 100..127.
constexpr uint16_t kRealLayoutRecord[14] = {
    1440, 1440, 1800, 1800, 15840, 12240, 1, 0, 0, 720, 864, 0, 0, 0};

// Writing past the end grows the buffer and fills the gap with zeros, so the same helpers serve to
// overwrite header fields and to append to an empty vector.
void put8(std::vector<uint8_t>& out, uint32_t at, uint8_t v) {
  if (out.size() < at + 1u) out.resize(at + 1u, 0);
  out[at] = v;
}
// Low byte first: 0x0384 is stored as 84 03.
void put16(std::vector<uint8_t>& out, uint32_t at, uint16_t v) {
  put8(out, at, static_cast<uint8_t>(v));
  put8(out, at + 1, static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t at, uint32_t v) {
  put16(out, at, static_cast<uint16_t>(v));
  put16(out, at + 2, static_cast<uint16_t>(v >> 16));
}
void append32(std::vector<uint8_t>& out, uint32_t v) {
  put32(out, static_cast<uint32_t>(out.size()), v);
}
void append16(std::vector<uint8_t>& out, uint16_t v) {
  put16(out, static_cast<uint32_t>(out.size()), v);
}
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint32_t here(const std::vector<uint8_t>& out) {
  return static_cast<uint32_t>(out.size());
}
// Pads with zeros up to the next multiple: 300 bytes at align 128 become 384. A buffer already on
// a boundary is left alone, and testing align first keeps 0 out of the modulo.
void alignTo(std::vector<uint8_t>& out, uint32_t align) {
  if (align > 1 && out.size() % align != 0) {
    out.resize((out.size() / align + 1) * align, 0);
  }
}
// The offset is taken before the insertion. Empty bytes therefore still yield a valid position,
// which is also where the next part will start.
uint32_t place(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  uint32_t at = here(out);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return at;
}

}  // namespace

// ---- Run ------------------------------------------------------------------

Run Run::none(uint32_t fc) { return Run{fc, std::nullopt, std::nullopt}; }

// The length byte does not count itself: five property bytes give a six-byte record that starts
// with 5.
Run Run::props(uint32_t fc, std::vector<uint8_t> props) {
  if (props.size() > 255) throw std::invalid_argument("record over 255 bytes");
  std::vector<uint8_t> record{static_cast<uint8_t>(props.size())};
  record.insert(record.end(), props.begin(), props.end());
  return Run{fc, std::move(record), std::nullopt};
}

// The three zero bytes count towards the length, so codes {5, 1} become the record 5, 0, 0, 0, 5,
// 1.
Run Run::codes(uint32_t fc, std::vector<uint8_t> codes) {
  if (codes.size() + 3 > 255) throw std::invalid_argument("record too long");
  std::vector<uint8_t> record{static_cast<uint8_t>(codes.size() + 3), 0, 0, 0};
  record.insert(record.end(), codes.begin(), codes.end());
  return Run{fc, std::move(record), std::nullopt};
}

// The length byte is not compared with the real size, so the two may disagree on purpose. makePage
// only requires that the record is not empty and fits.
Run Run::raw(uint32_t fc, std::vector<uint8_t> record) {
  return Run{fc, std::move(record), std::nullopt};
}

Run Run::atOffset(uint32_t fc, uint8_t offset) {
  return Run{fc, std::nullopt, offset};
}

// ---- ObjectSpec -----------------------------------------------------------

ObjectSpec ObjectSpec::inMn0(uint16_t kind, uint16_t value1, uint16_t value2,
                             std::vector<uint8_t> data) {
  ObjectSpec item;
  item.kind = kind;
  item.value1 = value1;
  item.value2 = value2;
  item.data = std::move(data);
  return item;
}

ObjectSpec ObjectSpec::own(uint8_t number, uint16_t value1, uint16_t value2,
                           std::vector<uint8_t> stream) {
  // data stays empty here: layOut writes a short locator with the stream number into MN0, while
  // the stream's own bytes leave through ownStreams.
  ObjectSpec item;
  item.kind = 4;
  item.value1 = value1;
  item.value2 = value2;
  item.streamNumber = number;
  item.ownStream = std::move(stream);
  return item;
}

// ---- Content --------------------------------------------------------------

DocBuilder::DocBuilder(Variant variant) : variant_(variant) {}

// Each content setter calls this before it stores anything, because a change in content could move
// the offsets that appendRaw has already handed out.
void DocBuilder::changing() {
  if (frozen_) {
    throw std::logic_error("document content changed after appendRaw");
  }
}

DocBuilder& DocBuilder::text(const std::string& bytes) {
  return textBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

DocBuilder& DocBuilder::textBytes(std::vector<uint8_t> bytes) {
  changing();
  text_ = std::move(bytes);
  return *this;
}

DocBuilder& DocBuilder::charPage(std::vector<Run> runs) {
  changing();
  charPages_.push_back(Page{std::move(runs), std::nullopt});
  return *this;
}

DocBuilder& DocBuilder::paraPage(std::vector<Run> runs) {
  changing();
  paraPages_.push_back(Page{std::move(runs), std::nullopt});
  return *this;
}

DocBuilder& DocBuilder::rawCharPage(const std::array<uint8_t, 128>& page) {
  changing();
  charPages_.push_back(Page{{}, page});
  return *this;
}

DocBuilder& DocBuilder::rawParaPage(const std::array<uint8_t, 128>& page) {
  changing();
  paraPages_.push_back(Page{{}, page});
  return *this;
}

DocBuilder& DocBuilder::setPageByte(PageKind kind, size_t page, uint8_t offset,
                                    uint8_t value) {
  // The page index cannot be checked yet, since the page may be added by a later call; layOut
  // checks it once all pages are known.
  changing();
  if (offset >= kPageBytes) throw std::invalid_argument("page byte past 127");
  pagePatches_.push_back(PagePatch{kind, page, offset, value});
  return *this;
}

DocBuilder& DocBuilder::rawCharBinTable(std::vector<uint8_t> table) {
  changing();
  rawCharBin_ = std::move(table);
  return *this;
}

DocBuilder& DocBuilder::rawParaBinTable(std::vector<uint8_t> table) {
  changing();
  rawParaBin_ = std::move(table);
  return *this;
}

DocBuilder& DocBuilder::font(uint8_t number, const std::string& name) {
  changing();
  if (name.size() > 255) throw std::invalid_argument("font name over 255");
  // Entries are not added behind a raw table: the first font call after rawFontTable drops the raw
  // bytes and starts a new list. Further calls then append to that list.
  if (rawFonts_) {
    fontTable_.clear();
    rawFonts_ = false;
  }
  fontTable_.push_back(number);
  fontTable_.push_back(0);
  fontTable_.push_back(static_cast<uint8_t>(name.size()));
  fontTable_.insert(fontTable_.end(), name.begin(), name.end());
  return *this;
}

DocBuilder& DocBuilder::rawFontTable(std::vector<uint8_t> table) {
  changing();
  fontTable_ = std::move(table);
  rawFonts_ = true;
  return *this;
}

DocBuilder& DocBuilder::pageLayout(const PageLayout& layout) {
  changing();
  layout_ = layout;
  return *this;
}

DocBuilder& DocBuilder::layoutBlockLength(uint16_t length) {
  changing();
  layoutBlockLength_ = length;
  return *this;
}

DocBuilder& DocBuilder::columns(uint16_t word142, uint16_t spacing) {
  changing();
  columnWord_ = word142;
  columnSpacing_ = spacing;
  return *this;
}

DocBuilder& DocBuilder::headerBlock(const std::string& bytes) {
  changing();
  headerBlock_ = std::vector<uint8_t>(bytes.begin(), bytes.end());
  return *this;
}

DocBuilder& DocBuilder::footerBlock(const std::string& bytes) {
  changing();
  footerBlock_ = std::vector<uint8_t>(bytes.begin(), bytes.end());
  return *this;
}

DocBuilder& DocBuilder::headerInText(uint32_t startFc, uint32_t endFc) {
  changing();
  headerStartFc_ = startFc;
  // The end is stored relative to the start of the text, so an end fc of 268 becomes 12. An endFc
  // of 0 wraps to a huge value, but FE04 has no end record and does not write it.
  headerEndValue_ = endFc - kHeaderBytes;
  return *this;
}

DocBuilder& DocBuilder::footerInText(uint32_t startFc, uint32_t endFc) {
  changing();
  footerStartFc_ = startFc;
  footerEndValue_ = endFc - kHeaderBytes;
  return *this;
}

DocBuilder& DocBuilder::rawEndRecord(uint32_t headerValue,
                                     uint32_t footerValue) {
  // Unlike headerInText, this takes the values as they will be stored, with no 256 subtracted, and
  // leaves the start fcs untouched.
  changing();
  headerEndValue_ = headerValue;
  footerEndValue_ = footerValue;
  return *this;
}

DocBuilder& DocBuilder::object(ObjectSpec item) {
  changing();
  objects_.push_back(std::move(item));
  return *this;
}

DocBuilder& DocBuilder::rawObjectTable(std::vector<uint8_t> table) {
  changing();
  // Objects added with object() still get their data placed in the stream; only their generated
  // records give way to this table.
  rawObjectTable_ = std::move(table);
  return *this;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>>
DocBuilder::ownStreams() const {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> streams;
  for (const ObjectSpec& item : objects_) {
    // An object whose stream is empty is left out here although its record still goes into the
    // object table, which gives a reference to a stream that does not exist.
    if (item.kind == 4 && !item.ownStream.empty()) {
      streams.emplace_back("VuruzudObject" + std::to_string(item.streamNumber),
                           item.ownStream);
    }
  }
  return streams;
}

// ---- Raw overrides --------------------------------------------------------

uint32_t DocBuilder::appendRaw(std::vector<uint8_t> bytes, uint32_t align) {
  std::vector<uint8_t> out;
  DocPlacement where;
  // The trial layout already holds the earlier raw pieces, so the new one lands behind them. With
  // 1000 bytes laid out and align 128, the returned offset is 1024.
  layOut(out, where);
  alignTo(out, align);
  // Set only after layOut has succeeded: if the content cannot be laid out, the exception leaves
  // the builder open to changes.
  frozen_ = true;
  raws_.emplace_back(std::move(bytes), align);
  return here(out);
}

// The patch setters do not call changing(), since a patch overwrites bytes or extends the end but
// moves no part. They can thus use offsets returned by appendRaw.
DocBuilder& DocBuilder::setU8(uint32_t offset, uint8_t value) {
  patches_.push_back(Patch{offset, {value}});
  return *this;
}

DocBuilder& DocBuilder::setU16(uint32_t offset, uint16_t value) {
  std::vector<uint8_t> bytes;
  append16(bytes, value);
  patches_.push_back(Patch{offset, std::move(bytes)});
  return *this;
}

DocBuilder& DocBuilder::setU32(uint32_t offset, uint32_t value) {
  std::vector<uint8_t> bytes;
  append32(bytes, value);
  patches_.push_back(Patch{offset, std::move(bytes)});
  return *this;
}

DocBuilder& DocBuilder::setBytes(uint32_t offset, std::vector<uint8_t> bytes) {
  patches_.push_back(Patch{offset, std::move(bytes)});
  return *this;
}

// ---- Layout ---------------------------------------------------------------

uint32_t DocBuilder::textEnd() const {
  return kHeaderBytes + static_cast<uint32_t>(text_.size());
}

std::array<uint8_t, 128> DocBuilder::makePage(const Page& page,
                                              uint32_t endFc) const {
  // A raw page is returned as it stands, so endFc and the run rules below do not apply to it.
  if (page.raw) return *page.raw;
  std::array<uint8_t, 128> bytes{};
  size_t c = page.runs.size();
  if (c > 24) throw std::invalid_argument("more than 24 runs in one page");
  // The table holds c + 1 fcs of four bytes and c offset bytes. Three runs take 19 bytes: fcs at
  // 0..15, the end fc being the last, and offsets at 16..18. With 24 runs it takes 124 bytes; 25
  // would need 129, more than a page.
  uint32_t tableEnd = static_cast<uint32_t>(5 * c + 4);
  std::vector<uint8_t> scratch(kPageBytes, 0);
  for (size_t i = 0; i < c; ++i) {
    put32(scratch, static_cast<uint32_t>(4 * i), page.runs[i].startFc);
  }
  put32(scratch, static_cast<uint32_t>(4 * c), endFc);
  // Records go from the top of the page down; equal records share a place,
  // as they do in the word processor's own pages.
  uint32_t top = kRunCountByte;
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> placed;
  for (size_t i = 0; i < c; ++i) {
    const Run& run = page.runs[i];
    uint32_t offset = 0;
    // An override wins over a record, which is then not stored and takes no room in the page.
    if (run.offsetOverride) {
      offset = *run.offsetOverride;
    } else if (run.record) {
      const std::vector<uint8_t>& record = *run.record;
      auto same =
          std::find_if(placed.begin(), placed.end(),
                       [&](const auto& p) { return p.first == record; });
      if (same != placed.end()) {
        offset = same->second;
      } else {
        // An empty record would get an offset that points at its neighbour's bytes, so it is
        // refused. A record may fill the gap down to the table exactly; checking each one keeps
        // top from sinking below tableEnd, where the unsigned subtraction would wrap.
        if (record.empty() || record.size() > top - tableEnd) {
          throw std::invalid_argument("page records do not fit");
        }
        top -= static_cast<uint32_t>(record.size());
        std::copy(record.begin(), record.end(), scratch.begin() + top);
        placed.emplace_back(record, top);
        offset = top;
      }
    }
    // A run with neither record nor override keeps offset 0, the mark for no record.
    scratch[4 * c + 4 + i] = static_cast<uint8_t>(offset);
  }
  scratch[kRunCountByte] = static_cast<uint8_t>(c);
  std::copy(scratch.begin(), scratch.begin() + kPageBytes, bytes.begin());
  return bytes;
}

void DocBuilder::layOut(std::vector<uint8_t>& out, DocPlacement& where) const {
  // The whole header exists before anything is appended, so the text begins right behind it and
  // later header writes overwrite zeros instead of growing the buffer.
  out.assign(kHeaderBytes, 0);
  where = DocPlacement{};
  bool fe06 = variant_ == Variant::fe06;
  put16(out, MN0_HDR_MAGIC, fe06 ? MN0_MAGIC_FE06 : MN0_MAGIC_FE04);

  // Text.
  place(out, text_);
  where.textEnd = here(out);
  uint32_t textLength = static_cast<uint32_t>(text_.size());
  put32(out, MN0_HDR_HEADER_START_FC, headerStartFc_);
  put32(out, MN0_HDR_FOOTER_START_FC, footerStartFc_);
  put32(out, MN0_HDR_TEXT_FIRST_TERM, 0);
  // The two terms add up to one more than the text length: a text of 19 bytes stores 0 and 20.
  put32(out, MN0_HDR_TEXT_SECOND_TERM, textLength + 1);

  // Pages, each kind in text order, each page on a 128-byte boundary.
  auto firstFc = [&](const Page& page) {
    // A raw page is taken to start at the fc in its first four bytes, whatever they are. That
    // value also becomes the end fc of a generated page before it.
    if (page.raw) return get32(page.raw->data());
    if (page.runs.empty()) return where.textEnd;
    uint32_t fc = page.runs[0].startFc;
    // The lowest fc is used, not the first, so a page with its runs deliberately out of order
    // still reports where it begins.
    for (const Run& run : page.runs) fc = std::min(fc, run.startFc);
    return fc;
  };
  auto placePages = [&](const std::vector<Page>& pages, PageKind kind,
                        std::vector<uint32_t>& offsets) {
    for (size_t i = 0; i < pages.size(); ++i) {
      // Neighbouring pages meet without a gap: if pages start at 256 and 300 and the text ends at
      // 400, the first page ends at 300 and the second at 400.
      uint32_t endFc =
          i + 1 < pages.size() ? firstFc(pages[i + 1]) : where.textEnd;
      std::array<uint8_t, 128> page = makePage(pages[i], endFc);
      // Page patches come after makePage and so work on raw pages too. They run in call order, and
      // the last one for a byte wins.
      for (const PagePatch& patch : pagePatches_) {
        if (patch.kind == kind && patch.page == i) {
          page[patch.offset] = patch.value;
        }
      }
      alignTo(out, kPageBytes);
      offsets.push_back(here(out));
      out.insert(out.end(), page.begin(), page.end());
    }
  };
  placePages(charPages_, PageKind::chars, where.charPages);
  placePages(paraPages_, PageKind::paras, where.paraPages);
  // The loop above passes over a patch whose page does not exist, so a wrong index is reported
  // here instead of having no effect.
  for (const PagePatch& patch : pagePatches_) {
    size_t count =
        patch.kind == PageKind::chars ? charPages_.size() : paraPages_.size();
    if (patch.page >= count) throw std::invalid_argument("no such page");
  }

  // Bin tables: the first fc of each page, the end of the text, then the
  // page numbers.
  auto binTable = [&](const std::vector<Page>& pages,
                      const std::vector<uint32_t>& offsets,
                      const std::optional<std::vector<uint8_t>>& raw) {
    if (raw) return *raw;
    std::vector<uint8_t> table;
    // Without pages the table is empty. The header then gets length 0 and the offset at which the
    // next part begins.
    if (pages.empty()) return table;
    // Two pages give 16 bytes: three fcs and two page numbers.
    for (const Page& page : pages) append32(table, firstFc(page));
    append32(table, where.textEnd);
    for (uint32_t offset : offsets) {
      // The division is exact because placePages aligned each page: offset 384 becomes page number
      // 3.
      append16(table, static_cast<uint16_t>(offset / kPageBytes));
    }
    return table;
  };
  std::vector<uint8_t> charBin =
      binTable(charPages_, where.charPages, rawCharBin_);
  std::vector<uint8_t> paraBin =
      binTable(paraPages_, where.paraPages, rawParaBin_);
  where.charBinTable = place(out, charBin);
  where.charBinLength = static_cast<uint32_t>(charBin.size());
  where.paraBinTable = place(out, paraBin);
  where.paraBinLength = static_cast<uint32_t>(paraBin.size());
  put32(out, MN0_HDR_CHAR_BIN_OFFSET, where.charBinTable);
  put16(out, MN0_HDR_CHAR_BIN_LENGTH,
        static_cast<uint16_t>(where.charBinLength));
  put32(out, MN0_HDR_PARA_BIN_OFFSET, where.paraBinTable);
  put16(out, MN0_HDR_PARA_BIN_LENGTH,
        static_cast<uint16_t>(where.paraBinLength));

  // Fonts.
  where.fontTable = place(out, fontTable_);
  where.fontTableLength = static_cast<uint32_t>(fontTable_.size());
  // Written even when no font was added; the length is then 0.
  put32(out, MN0_HDR_FONT_TABLE_OFFSET, where.fontTable);
  put16(out, MN0_HDR_FONT_TABLE_LENGTH,
        static_cast<uint16_t>(where.fontTableLength));

  // Header and footer blocks.
  if (headerBlock_) {
    where.headerBlock = place(out, *headerBlock_);
    // Both header fields stay zero when no block was asked for. A block set to an empty string
    // differs from that: its length is 0 but its offset is filled in.
    put32(out, MN0_HDR_HEADER_BLOCK_OFFSET, where.headerBlock);
    put16(out, MN0_HDR_HEADER_BLOCK_LENGTH,
          static_cast<uint16_t>(headerBlock_->size()));
  }
  if (footerBlock_) {
    where.footerBlock = place(out, *footerBlock_);
    put32(out, MN0_HDR_FOOTER_BLOCK_OFFSET, where.footerBlock);
    put16(out, MN0_HDR_FOOTER_BLOCK_LENGTH,
          static_cast<uint16_t>(footerBlock_->size()));
  }

  // Layout: the real record in the header in both variants; FE06 takes
  // asked-for values from a block of its own.
  for (uint32_t i = 0; i < 14; ++i) {
    put16(out, MN0_HDR_LAYOUT_RECORD + 2 * i, kRealLayoutRecord[i]);
  }
  // Goes over the default record written just before, so words that PageLayout does not cover keep
  // their default values. The 32-bit values are cut to 16 bits here.
  if (layout_ && !fe06) {
    for (uint32_t i = 0; i < MN0_LAYOUT_WORD_COUNT; ++i) {
      put16(out, MN0_HDR_LAYOUT_RECORD + 2 * i,
            static_cast<uint16_t>(layout_->words[i]));
    }
    put16(out, MN0_HDR_LAYOUT_RECORD + MN0_LAYOUT_RECORD_NO_FIRST_HEADER,
          static_cast<uint16_t>(layout_->noFirstPageHeader));
    put16(out, MN0_HDR_LAYOUT_RECORD + MN0_LAYOUT_RECORD_NO_FIRST_FOOTER,
          static_cast<uint16_t>(layout_->noFirstPageFooter));
  }
  // Asking for a block length alone is enough to get a block; its layout values are then all zero.
  if (fe06 && (layout_ || layoutBlockLength_)) {
    std::vector<uint8_t> block(kLayoutBlockBytes, 0);
    PageLayout values = layout_.value_or(PageLayout{});
    for (uint32_t i = 0; i < MN0_LAYOUT_WORD_COUNT; ++i) {
      put32(block, 4 * i, values.words[i]);
    }
    put32(block, MN0_LAYOUT_BLOCK_NO_FIRST_HEADER, values.noFirstPageHeader);
    put32(block, MN0_LAYOUT_BLOCK_NO_FIRST_FOOTER, values.noFirstPageFooter);
    // Resizing after the values are in place lets a short length cut them off: 20 bytes keep just
    // the first five words. A longer length adds zeros.
    block.resize(layoutBlockLength_.value_or(kLayoutBlockBytes), 0);
    where.layoutBlock = place(out, block);
    put16(out, MN0_HDR_LAYOUT_PRESENT, 1);
    put16(out, MN0_HDR_LAYOUT_BLOCK_LENGTH,
          static_cast<uint16_t>(block.size()));
    put32(out, MN0_HDR_LAYOUT_BLOCK_OFFSET, where.layoutBlock);
  }

  // Columns.
  put16(out, MN0_HDR_COLUMN_FLAGS, columnWord_);
  put16(out, MN0_HDR_COLUMN_SPACING, columnSpacing_);

  // Objects: the table, then each object's data in table order.
  if (rawObjectTable_ || !objects_.empty()) {
    std::vector<uint8_t> table;
    if (rawObjectTable_) {
      table = *rawObjectTable_;
    } else {
      // Space for the table is reserved before the data, because the records need offsets that are
      // known only once the data behind the table is placed. The records are filled in below.
      table.assign(
          4 * (objects_.size() + 1) + kObjectRecordBytes * objects_.size(), 0);
    }
    where.objectTable = place(out, table);
    where.objectTableLength = static_cast<uint32_t>(table.size());
    put32(out, MN0_HDR_OBJECT_TABLE_OFFSET, where.objectTable);
    put16(out, MN0_HDR_OBJECT_TABLE_LENGTH,
          static_cast<uint16_t>(table.size()));
    // Records start after the n + 1 leading words, which stay zero: with two objects, 12 bytes
    // into the table.
    uint32_t records =
        where.objectTable + 4 * static_cast<uint32_t>(objects_.size() + 1);
    for (size_t i = 0; i < objects_.size(); ++i) {
      const ObjectSpec& item = objects_[i];
      std::vector<uint8_t> data;
      uint32_t size = static_cast<uint32_t>(item.data.size());
      if (item.kind == MN0_OBJECT_KIND_PREFIXED) {
        data.assign(kKind3Prefix, 0);
        data.insert(data.end(), item.data.begin(), item.data.end());
        // The recorded size covers the prefix as well as the data: with the 8-byte prefix, 100
        // data bytes are recorded as 108.
        size += kKind3Prefix;
      } else if (item.kind == MN0_OBJECT_KIND_OWN_STREAM) {
        // MN0 holds only this four-byte locator, while the recorded size is that of the separate
        // stream.
        data = {0, 0, item.streamNumber, 0};
        size = static_cast<uint32_t>(item.ownStream.size());
      } else {
        data = item.data;
      }
      // Taken before placing, so an object without data still has an offset, the same one as
      // whatever follows it.
      uint32_t at = here(out);
      if (!data.empty()) place(out, data);
      where.objectData.push_back(at);
      // With a raw table only the records are skipped. The data has been placed and its offset
      // noted, so placement() can tell a test what its own table should point to.
      if (rawObjectTable_) continue;
      uint32_t record = records + kObjectRecordBytes * static_cast<uint32_t>(i);
      put16(out, record + MN0_OBJECT_KIND, item.kind);
      put16(out, record + MN0_OBJECT_VALUE1, item.value1);
      put16(out, record + MN0_OBJECT_VALUE2, item.value2);
      // Overrides change what the record claims; the data itself stays at `at` with its real
      // length.
      put32(out, record + MN0_OBJECT_SIZE, item.sizeOverride.value_or(size));
      put32(out, record + MN0_OBJECT_OFFSET, item.offsetOverride.value_or(at));
    }
  }

  // FE06 end record: the start of a 16-byte stretch found as
  // (base) + (add) - MN0_END_RECORD_BACK.
  if (fe06) {
    where.endRecord = here(out);
    std::vector<uint8_t> area;
    append32(area, headerEndValue_);
    append32(area, footerEndValue_);
    area.resize(kEndRecordArea, 0);
    place(out, area);
    // The base is the record's own offset and the added amount equals the distance subtracted
    // again, so the formula leads back to where.endRecord.
    put32(out, MN0_HDR_END_RECORD_BASE, where.endRecord);
    put16(out, MN0_HDR_END_RECORD_ADD, static_cast<uint16_t>(kEndRecordArea));
  }

  // Order and alignment must match those in appendRaw, or the offsets it returned would no longer
  // point at these bytes.
  for (const auto& [bytes, align] : raws_) {
    alignTo(out, align);
    where.raw.push_back(place(out, bytes));
  }
  where.size = here(out);
}

std::vector<uint8_t> DocBuilder::build() const {
  std::vector<uint8_t> out;
  DocPlacement where;
  layOut(out, where);
  size_t size = out.size();
  for (const Patch& patch : patches_) {
    // A patch beyond the end enlarges the stream: four bytes at offset 2000 turn a 1500-byte
    // stream into one of 2004, with zeros in between.
    size = std::max<size_t>(size, patch.offset + patch.bytes.size());
  }
  out.resize(size, 0);
  // Written after the growth, so it counts bytes added by patches, and before the patches are
  // copied, so a test can still overwrite it with a false size.
  put32(out, MN0_HDR_STREAM_SIZE, static_cast<uint32_t>(size));
  // Patches are copied in call order; where two overlap, the later one stands.
  for (const Patch& patch : patches_) {
    std::copy(patch.bytes.begin(), patch.bytes.end(),
              out.begin() + patch.offset);
  }
  return out;
}

DocPlacement DocBuilder::placement() const {
  std::vector<uint8_t> out;
  DocPlacement where;
  // Patches do not move any part, so the offsets from layOut hold. Only the size can differ, and
  // it is taken from a full build.
  layOut(out, where);
  where.size = static_cast<uint32_t>(build().size());
  return where;
}

}  // namespace msw::test
