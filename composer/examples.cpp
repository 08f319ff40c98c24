// A letter from a bookshop in both Works variants, and a note with a picture.
#include "composer/examples.h"

#include "composer/wps_composer.h"

namespace msw::tools {

namespace {

// These numbers tie a CharFormat to its entry in the document's font list, so a font used in a run
// belongs in doc.fonts too.
constexpr uint8_t kTimes = 0, kArial = 1, kCourier = 2;
constexpr uint8_t kNavy = 10, kRed = 6;

CharFormat serif(uint8_t points = 11) {
  CharFormat f;
  f.font = kTimes;
  f.points = points;
  return f;
}
CharFormat sans(uint8_t points = 9) {
  CharFormat f;
  f.font = kArial;
  f.points = points;
  return f;
}
// This and the helpers below take a copy and return it changed, so they nest:
// coloured(bold(sans(18)), kNavy) starts from Arial at 18 points, adds bold and then the colour.
CharFormat bold(CharFormat f) {
  f.bold = true;
  return f;
}
CharFormat italic(CharFormat f) {
  f.italic = true;
  return f;
}
CharFormat underlined(CharFormat f) {
  f.underline = true;
  return f;
}
CharFormat struck(CharFormat f) {
  f.strike = true;
  return f;
}
CharFormat coloured(CharFormat f, uint8_t colour) {
  f.colour = colour;
  return f;
}

ParaFormat aligned(Align a) {
  ParaFormat p;
  p.align = a;
  return p;
}

// The header and footer tab stops the word processor sets by default:
// centred in the middle of the line, right-aligned at its end.
ParaFormat headerFooterParagraph() {
  ParaFormat p;
  p.flag = 240;
  // Header and footer text reaches these stops by its tabs: one leads to the centre, two to the
  // right-hand end.
  p.tabs = {{4320, TabKind::centre, 0}, {8640, TabKind::right, 0}};
  return p;
}

// Both letters share this text, so a change here alters both example files. Each run carries its
// own character format, and endParagraph gives the paragraph format to the runs since the last
// one.
void letterBody(TextBuilder& b) {
  const ParaFormat plain;
  ParaFormat centred = aligned(Align::centre);
  b.run("Harbour Lane Books", coloured(bold(sans(18)), kNavy))
      .endParagraph(centred);
  // 0xB7 is a middle dot in the document's code page.
  b.run("12 Harbour Lane \xB7 Portsmouth PO1 2AB \xB7 023 9282 4410", sans(8))
      .endParagraph(centred);
  // Empty paragraphs serve as the blank lines between blocks here, where plain sets no spacing of
  // its own.
  b.run("", serif()).endParagraph(plain);
  b.run(std::string(1, kDate), serif()).endParagraph(aligned(Align::right));
  b.run("", serif()).endParagraph(plain);
  // Line breaks instead of paragraph ends keep the address one paragraph, so a single endParagraph
  // covers its three lines.
  b.run(std::string("Mrs Eleanor Whitcombe") + kLineBreak + "4 Orchard Row" +
            kLineBreak + "Chichester PO19 1AA",
        serif())
      .endParagraph(plain);
  b.run("", serif()).endParagraph(plain);
  b.run("Dear Mrs Whitcombe,", serif()).endParagraph(plain);
  b.run("", serif()).endParagraph(plain);

  // Used for both running-text paragraphs; spaceAfter separates them from what follows, so they
  // need no empty paragraph.
  ParaFormat body;
  body.align = Align::justify;
  body.firstLine = 720;
  body.spaceAfter = 120;
  b.run(
       "Thank you for your letter of 3 March and for the list of titles "
       "you hoped we might find. I am delighted to say that ",
       serif())
      .run("two of them", bold(serif()))
      .run(
          " are on our shelves, and a third is on its way to us from a "
          "dealer in Bath. The prices are as follows:",
          serif())
      .endParagraph(body);

  ParaFormat prices;
  prices.leftIndent = 720;
  // The right-aligned stop lines the prices up at their last digit, with dots leading to them.
  prices.tabs = {{7920, TabKind::right, '.'}};
  // The pound sign is a literal of its own because a hex escape takes every hex digit that
  // follows: "\xA345.00" would be read as the single escape \xA345.
  b.run("The Mill on the Floss", italic(serif()))
      .run(std::string(" (1860, first edition)") + kTab +
               "\xA3"
               "45.00",
           serif())
      .endParagraph(prices);
  b.run("Cranford", italic(serif()))
      .run(std::string(" (1853, half calf)") + kTab +
               "\xA3"
               "28.50",
           serif())
      .endParagraph(prices);
  // Here the escape needs no split, since "s" is not a hex digit and ends \x92.
  b.run("Sylvia\x92s Lovers", italic(serif()))
      .run(std::string(" (1863, three volumes)") + kTab +
               "\xA3"
               "60.00",
           serif())
      .endParagraph(prices);

  ParaFormat quote;
  quote.leftIndent = 1440;
  quote.rightIndent = 1440;
  quote.spaceBefore = 120;
  quote.spaceAfter = 120;
  // The opening quotation mark stands apart for the same reason as the pound signs: the "A" of
  // "All" is a hex digit.
  b.run(
       "\x93"
       "All the copies are clean and sound; the Cranford has a "
       "previous owner\x92s name on the flyleaf.\x94",
       italic(serif(10)))
      .endParagraph(quote);

  b.run("The shop is open from ", serif())
      .run("Monday", struck(serif()))
      .run(" Tuesday to Saturday, ten until five. ", serif())
      .run("Please telephone", underlined(serif()))
      .run(" before you call so that I can put the books aside. ", serif())
      .run("Orders placed before 31 March travel post free.",
           coloured(serif(), kRed))
      .endParagraph(body);

  b.run("Yours sincerely,", serif()).endParagraph(plain);
  b.run("", serif()).endParagraph(plain);
  b.run("", serif()).endParagraph(plain);
  b.run("Thomas Pryce", bold(serif())).endParagraph(plain);
  b.run("Proprietor", italic(serif())).endParagraph(plain);

  // The second page: an order form.
  b.run(std::string(1, kPageBreak) + "Order form", bold(sans(12)))
      .endParagraph(aligned(Align::centre));
  b.run("", serif()).endParagraph(plain);
  ParaFormat table;
  // Three stops serve four columns, as the first column starts at the margin. The decimal stop
  // lines prices up at their point.
  table.tabs = {{1440, TabKind::left, 0},
                {5040, TabKind::centre, 0},
                {7920, TabKind::decimal, 0}};
  // kTab is a single character, so each chain must start from a std::string; "Copies" + kTab would
  // move a pointer instead of appending.
  b.run(std::string("Copies") + kTab + "Title" + kTab + "Year" + kTab + "Price",
        bold(sans()))
      .endParagraph(table);
  // The titles, years and prices in these rows repeat the list in the letter by hand, so the two
  // must be changed together.
  b.run(std::string("1") + kTab + "The Mill on the Floss" + kTab + "1860" +
            kTab + "45.00",
        CharFormat{kCourier, 10})
      .endParagraph(table);
  b.run(std::string("1") + kTab + "Cranford" + kTab + "1853" + kTab + "28.50",
        CharFormat{kCourier, 10})
      .endParagraph(table);
  b.run(std::string("1") + kTab + "Sylvia\x92s Lovers" + kTab + "1863" + kTab +
            "60.00",
        CharFormat{kCourier, 10})
      .endParagraph(table);
  b.run("", serif()).endParagraph(plain);
  ParaFormat signature;
  // The underscore fills the gap up to the stop, which draws the line to sign on.
  signature.tabs = {{5040, TabKind::left, '_'}};
  b.run(std::string("Signed") + kTab, serif()).endParagraph(signature);
}

std::vector<Font> letterFonts() {
  return {{kTimes, "Times New Roman"},
          {kArial, "Arial"},
          {kCourier, "Courier New"}};
}

std::vector<uint8_t> letterWorks4() {
  DocumentContent doc;
  doc.variant = Variant::fe06;
  doc.fonts = letterFonts();
  // Two tabs pass the centred stop, so the second phrase ends at the right-hand one.
  doc.header
      .run(std::string("Harbour Lane Books") + kTab + kTab +
               "Secondhand and antiquarian",
           italic(sans(8)))
      .endParagraph(headerFooterParagraph());
  doc.footer.run(std::string(1, kTab) + "Page " + kPageNumber, sans(8))
      .endParagraph(headerFooterParagraph());
  letterBody(doc.body);
  doc.columnWord = 0x0802;  // columns on, one column
  doc.columnSpacing = 720;
  return composeDocument(doc);
}

std::vector<uint8_t> letterWorks3() {
  DocumentContent doc;
  doc.variant = Variant::fe04;
  doc.fonts = letterFonts();
  // This variant's header and footer are plain strings without formats or tab stops: a hyphen
  // replaces the tabs, and "&p" stands where the other letter has kPageNumber.
  doc.headerBlock = "Harbour Lane Books - Secondhand and antiquarian";
  doc.footerBlock = "Page &p";
  letterBody(doc.body);
  return composeDocument(doc);
}

// A small picture of a shop sign: a 24-bit bottom-up bitmap.
std::vector<uint8_t> signBitmap() {
  constexpr int kWidth = 96, kHeight = 48;
  // BMP rows are padded to a multiple of four bytes. 96 pixels take 288 bytes and need no padding;
  // 97 would take 291 and be rounded up to 292.
  constexpr int kRow = (kWidth * 3 + 3) / 4 * 4;
  // Zero-filling covers the header fields not set below as well as any row padding.
  std::vector<uint8_t> bmp(54 + kRow * kHeight, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    bmp[at] = static_cast<uint8_t>(v);
    bmp[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  // BMP numbers are little-endian: the pixel size 13824, or 0x3600, is stored as 00 36 00 00.
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, static_cast<uint32_t>(bmp.size()));
  // The pixels start after the 14-byte file header and the 40-byte info header, whose own size
  // comes next.
  put32(10, 54);
  put32(14, 40);
  put32(18, kWidth);
  // A positive height is what tells a reader that the rows run bottom up.
  put32(22, kHeight);
  put16(26, 1);
  put16(28, 24);
  put32(34, static_cast<uint32_t>(kRow * kHeight));
  // Resolution is given in pixels per metre; 2835 is about 72 per inch.
  put32(38, 2835);
  put32(42, 2835);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      int top = kHeight - 1 - y;          // rows are stored bottom up
      uint8_t r = 150, g = 200, b = 235;  // sky
      bool board = x >= 8 && x < kWidth - 8 && top >= 8 && top < kHeight - 8;
      // The board covers columns 8 to 87 and rows 8 to 39; the frame is its outer three pixels,
      // such as columns 8 to 10 and 85 to 87.
      bool frame = board && (x < 11 || x >= kWidth - 11 || top < 11 ||
                             top >= kHeight - 11);
      // The commas put all three assignments under the if. Later tests paint over earlier ones, so
      // their order matters.
      if (board) r = 28, g = 52, b = 110;   // navy board
      if (frame) r = 205, g = 170, b = 90;  // gilt frame
      // Columns go in groups of four with every third left out: 20 to 23 are drawn, 24 to 27 are a
      // gap, and 28 to 35 are drawn again.
      bool lettering = board && !frame &&
                       (top == 20 || top == 21 || top == 27 || top == 28) &&
                       x >= 18 && x < kWidth - 18 && (x / 4) % 3 != 0;
      if (lettering) r = 240, g = 225, b = 170;
      size_t at =
          54 + static_cast<size_t>(y) * kRow + static_cast<size_t>(x) * 3;
      // BMP stores a 24-bit pixel as blue, green, red.
      bmp[at] = b;
      bmp[at + 1] = g;
      bmp[at + 2] = r;
    }
  }
  return bmp;
}

std::vector<uint8_t> pictureNote() {
  DocumentContent doc;
  doc.variant = Variant::fe06;
  doc.fonts = {{kTimes, "Times New Roman"}, {kArial, "Arial"}};
  // Works 4.0 keeps an empty header and footer even when none is wanted.
  doc.header.run("", sans(10)).endParagraph(headerFooterParagraph());
  doc.footer.run("", sans(10)).endParagraph(headerFooterParagraph());
  // This must be a reference: runs added to a copy would not reach the document.
  TextBuilder& b = doc.body;
  b.run("The new shop sign", bold(sans(14))).endParagraph(ParaFormat{});
  b.run("", serif()).endParagraph(ParaFormat{});
  b.run(
       "The signwriter sent this sketch of the board for over the door. "
       "Navy and gilt, as we agreed; the lettering goes on in April.",
       serif())
      .endParagraph(ParaFormat{});
  b.run("", serif()).endParagraph(ParaFormat{});
  // The single kObject character marks the picture's place in the text, and the one entry in
  // doc.objects supplies its data.
  b.run(std::string(1, kObject), serif()).endParagraph(aligned(Align::centre));
  b.run("Figure 1. The sign, about four feet by two.", italic(serif(9)))
      .endParagraph(aligned(Align::centre));
  ObjectContent picture;
  // The two to one shape matches the 96 by 48 bitmap, so the picture is not stretched; at 1440
  // twips to the inch it is two inches by one.
  picture.value1 = 2880;  // its size on the page, in twips
  picture.value2 = 1440;
  picture.data = signBitmap();
  picture.streamNumber = 1;
  doc.objects.push_back(picture);
  doc.columnWord = 0x0802;
  doc.columnSpacing = 720;
  return composeDocument(doc);
}

}  // namespace

// Each call composes the three documents afresh.
std::vector<ExampleFile> buildExamples() {
  return {
      {"letter.wps", letterWorks4()},
      {"letter-works3.wps", letterWorks3()},
      {"picture.wps", pictureNote()},
  };
}

}  // namespace msw::tools
