// Composes "MN0" streams part by part, laid out the way the word processor
// lays out its own files: the 256-byte header, the text from 256, then at
// 128-byte boundaries the character pages and the paragraph pages, then the
// character bin table, the paragraph bin table and the font table, and after
// them whatever else was asked for (header and footer blocks, the FE06 layout
// block, the object table and object data, the FE06 end record), and last the
// bytes of appendRaw.
//
//   auto mn0 = DocBuilder(Variant::fe04)
//                  .text("ab\r\ncd\r")
//                  .charPage({Run::props(256, {0x00, 0x18, 0x00, 0x00, 0x14})})
//                  .font(0, "Times New Roman")
//                  .build();
//
// Defaults are neutral so that traces stay short: no pages, no fonts, no
// header or footer (start fcs -1, FE06 end record "absent"), no columns, no
// objects; FE04 carries the real files' layout record in header bytes
// 100..127, FE06 carries the same bytes there but no layout block
// (layoutPresent 0). The u32 at 42 is the stream size and the text-length
// fields at 34/38 give the text's length.
//
// Malformed cases are stated with raw pages, raw tables and, applied last of
// all, setU8/setU16/setU32 at any stream offset. appendRaw lays the stream out
// to learn the offset, so every content call must come before it (a content
// call after it throws std::logic_error); raw overrides may follow it.
// Anything that cannot be laid out (a page whose runs do not fit) throws
// std::invalid_argument.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mswreader/mn0_format.h"

namespace msw::test {

enum class Variant { fe04, fe06 };

// One run of a property page. Inside a TEST body the name Run finds
// testing::Test::Run first: write PageRun there (or msw::test::Run).
struct Run {
  uint32_t startFc = 0;
  // The record as stored at the run's record offset, length byte included;
  // none = record offset 0.
  std::optional<std::vector<uint8_t>> record{};
  // Stores this record offset byte instead of placing `record` (for offsets
  // into the fc entries, past the page, ...).
  std::optional<uint8_t> offsetOverride{};

  // Record offset 0: "no record".
  static Run none(uint32_t fc);
  // A character record: length byte props.size(), then the property bytes
  // (the real files' 05 00 18 00 00 14 is props({0x00, 0x18, 0x00, 0x00,
  // 0x14})).
  static Run props(uint32_t fc, std::vector<uint8_t> props);
  // A paragraph record: length byte 3 + codes.size(), three zero bytes, then
  // the codes.
  static Run codes(uint32_t fc, std::vector<uint8_t> codes);
  // The record bytes exactly as given (length byte first).
  static Run raw(uint32_t fc, std::vector<uint8_t> record);
  // The record offset byte as given; nothing placed.
  static Run atOffset(uint32_t fc, uint8_t offset);
};

using PageRun = Run;

enum class PageKind { chars, paras };

// The six layout values in record order and the two first-page flags.
struct PageLayout {
  std::array<uint32_t, 6> words{};
  uint32_t noFirstPageHeader = 0;
  uint32_t noFirstPageFooter = 0;
};

// One record of the object table.
struct ObjectSpec {
  uint16_t kind = 1;  // 1-3 in MN0 (3 with an 8-byte prefix), 4 own stream
  uint16_t value1 = 0;
  uint16_t value2 = 0;
  // Kinds 1-3: the object's data, placed in MN0 (kind 3 after 8 prefix
  // bytes). Kind 4: the data offset holds 4 bytes, the stream number at +2.
  std::vector<uint8_t> data{};
  uint8_t streamNumber = 0;  // kind 4
  // The whole own stream of a kind-4 object (prefix included), returned by
  // ownStreams() under "VuruzudObject<n>"; empty = no such stream.
  std::vector<uint8_t> ownStream{};
  // Record values stored instead of the computed ones.
  std::optional<uint32_t> sizeOverride{};
  std::optional<uint32_t> offsetOverride{};

  // Kinds 1-3 (or any other kind number) with their data in MN0.
  static ObjectSpec inMn0(uint16_t kind, uint16_t value1, uint16_t value2,
                          std::vector<uint8_t> data);
  // Kind 4: stream "VuruzudObject<number>" holding `stream`.
  static ObjectSpec own(uint8_t number, uint16_t value1, uint16_t value2,
                        std::vector<uint8_t> stream);
};

// Where build() put each part (stream offsets; 0 where absent).
struct DocPlacement {
  uint32_t textStart = 256;
  uint32_t textEnd = 256;
  std::vector<uint32_t> charPages{};  // offsets, each a multiple of 128
  std::vector<uint32_t> paraPages{};
  uint32_t charBinTable = 0;
  uint32_t charBinLength = 0;
  uint32_t paraBinTable = 0;
  uint32_t paraBinLength = 0;
  uint32_t fontTable = 0;
  uint32_t fontTableLength = 0;
  uint32_t headerBlock = 0;
  uint32_t footerBlock = 0;
  uint32_t layoutBlock = 0;  // FE06
  uint32_t objectTable = 0;
  uint32_t objectTableLength = 0;
  std::vector<uint32_t> objectData{};  // per object: where its data went
  uint32_t endRecord = 0;              // FE06
  std::vector<uint32_t> raw{};         // per appendRaw call
  uint32_t size = 0;
};

class DocBuilder {
 public:
  explicit DocBuilder(Variant variant = Variant::fe04);

  // ---- Text ----

  // The main text at 256 (replaces any earlier text).
  DocBuilder& text(const std::string& bytes);
  DocBuilder& textBytes(std::vector<uint8_t> bytes);

  // ---- Property pages, in text order ----

  // A page of runs; the fc entry after the last run is the page's end (the next
  // page's first fc, or the end of the text).
  DocBuilder& charPage(std::vector<Run> runs);
  DocBuilder& paraPage(std::vector<Run> runs);
  // A page exactly as given.
  DocBuilder& rawCharPage(const std::array<uint8_t, 128>& page);
  DocBuilder& rawParaPage(const std::array<uint8_t, 128>& page);
  // Changes one byte of a laid-out page (page index of its kind, 0..127).
  DocBuilder& setPageByte(PageKind kind, size_t page, uint8_t offset,
                          uint8_t value);
  // Replaces a generated bin table by these bytes (length as given).
  DocBuilder& rawCharBinTable(std::vector<uint8_t> table);
  DocBuilder& rawParaBinTable(std::vector<uint8_t> table);

  // ---- Fonts ----

  // Entry: number, 0, name length, name.
  DocBuilder& font(uint8_t number, const std::string& name);
  // The font table exactly as given (replaces the entries).
  DocBuilder& rawFontTable(std::vector<uint8_t> table);

  // ---- Layout and columns ----

  // FE04: u16 values into header 100..111, flags at 114/116. FE06: a layout
  // block of 80 bytes (u32 words at 0..20, flags at 68/72), layoutPresent 1.
  DocBuilder& pageLayout(const PageLayout& layout);
  // FE06: cut or zero-pad the block to this length (header 158 says so too).
  DocBuilder& layoutBlockLength(uint16_t length);
  // Header word 142 and 144.
  DocBuilder& columns(uint16_t word142, uint16_t spacing);

  // ---- Header and footer ----

  // Separate text blocks (offset/length at 58/62 and 64/68).
  DocBuilder& headerBlock(const std::string& bytes);
  DocBuilder& footerBlock(const std::string& bytes);
  // Stretches inside the main text: start fc at 26/30; FE06 also stores the
  // end fc in the end record (as end - 256). FE04 ignores `endFc`.
  DocBuilder& headerInText(uint32_t startFc, uint32_t endFc);
  DocBuilder& footerInText(uint32_t startFc, uint32_t endFc);
  // FE06: the end record's two stored values as given.
  DocBuilder& rawEndRecord(uint32_t headerValue, uint32_t footerValue);
  static constexpr uint32_t kAbsentEnd = MN0_END_ABSENT;

  // ---- Objects ----

  DocBuilder& object(ObjectSpec object);
  // The object table exactly as given.
  DocBuilder& rawObjectTable(std::vector<uint8_t> table);
  // Own streams of kind-4 objects: ("VuruzudObject<n>", bytes).
  std::vector<std::pair<std::string, std::vector<uint8_t>>> ownStreams() const;

  // ---- Raw overrides (applied last, in call order) ----

  // Lays the stream out, appends the bytes at its end (after padding to
  // `align`) and returns their offset.
  uint32_t appendRaw(std::vector<uint8_t> bytes, uint32_t align = 1);
  // Any stream offset; the stream grows with zeros to reach it.
  DocBuilder& setU8(uint32_t offset, uint8_t value);
  DocBuilder& setU16(uint32_t offset, uint16_t value);
  DocBuilder& setU32(uint32_t offset, uint32_t value);
  DocBuilder& setBytes(uint32_t offset, std::vector<uint8_t> bytes);

  // ---- Result ----

  std::vector<uint8_t> build() const;
  DocPlacement placement() const;
  Variant variant() const { return variant_; }
  uint32_t textEnd() const;  // 256 + text length

 private:
  struct Page {
    std::vector<Run> runs;
    std::optional<std::array<uint8_t, 128>> raw;
  };
  struct Patch {
    uint32_t offset;
    std::vector<uint8_t> bytes;
  };
  struct PagePatch {
    PageKind kind;
    size_t page;
    uint8_t offset;
    uint8_t value;
  };

  void changing();
  void layOut(std::vector<uint8_t>& out, DocPlacement& where) const;
  std::array<uint8_t, 128> makePage(const Page& page, uint32_t endFc) const;

  Variant variant_;
  std::vector<uint8_t> text_;
  std::vector<Page> charPages_;
  std::vector<Page> paraPages_;
  std::vector<PagePatch> pagePatches_;
  std::optional<std::vector<uint8_t>> rawCharBin_;
  std::optional<std::vector<uint8_t>> rawParaBin_;
  std::vector<uint8_t> fontTable_;
  bool rawFonts_ = false;
  std::optional<PageLayout> layout_;
  std::optional<uint16_t> layoutBlockLength_;
  uint16_t columnWord_ = 0;
  uint16_t columnSpacing_ = 0;
  std::optional<std::vector<uint8_t>> headerBlock_;
  std::optional<std::vector<uint8_t>> footerBlock_;
  uint32_t headerStartFc_ = 0xFFFFFFFFu;
  uint32_t footerStartFc_ = 0xFFFFFFFFu;
  uint32_t headerEndValue_ = kAbsentEnd;
  uint32_t footerEndValue_ = kAbsentEnd;
  std::vector<ObjectSpec> objects_;
  std::optional<std::vector<uint8_t>> rawObjectTable_;
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> raws_;  // bytes, align
  std::vector<Patch> patches_;
  bool frozen_ = false;
};

}  // namespace msw::test
