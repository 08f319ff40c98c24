// Documents that use everything a full conversion touches: several chunks,
// several character and paragraph pages with tab changes (which allocate),
// fonts, colours, fields, page breaks, columns, header and footer as
// separate blocks and as stretches of the text, and objects inside "MN0"
// and in streams of their own. Shared by the failure sweep and the fuzz
// corpus.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/doc_builder.h"

namespace msw::test::rich {

inline std::vector<uint8_t> charProps(uint8_t attrs, uint8_t font,
                                      uint8_t sizeByte, uint8_t colour) {
  return {attrs, 0x00, font, 0x00, sizeByte, 0x00, 0x00, colour};
}

// Code 15 with one deletion and two additions (kinds 1 and 3, leaders '.'
// and '-'), then spacing, flag, alignment and indents.
inline std::vector<uint8_t> paraCodes(uint16_t spacing, uint16_t tab) {
  const uint8_t lo = static_cast<uint8_t>(tab);
  const uint8_t hi = static_cast<uint8_t>(tab >> 8);
  return {0x0F, 0x0A,
          0x01, 0x40,
          0x0B, 0x02,
          lo,   hi,
          0x80, 0x16,
          0x09, 0x13,  // tab change
          0x16, static_cast<uint8_t>(spacing),
          0x00,  // spacing A
          0x17, 0x78,
          0x00,  // spacing B
          0x15, 0xF0,
          0x00,        // flag
          0x05, 0x01,  // centred
          0x12, 0xA0,
          0x05, 0x13,
          0x10, 0x00,
          0x14, 0x20,
          0x01};
}

// An object's own stream: a prefix whose u32 at 8 says the data starts at
// 36 + 4, then the data.
inline std::vector<uint8_t> ownStream(size_t dataBytes, uint8_t fill) {
  std::vector<uint8_t> s(40 + dataBytes, fill);
  std::fill(s.begin(), s.begin() + 40, uint8_t{0});
  s[8] = 4;
  return s;
}

// About 3.3 chunks of text with every control byte the loop translates.
inline std::string bodyText(char letter, size_t paragraphs) {
  std::string t;
  for (size_t i = 0; i < paragraphs; ++i) {
    t += std::string(180, letter);
    t += i % 3 == 0 ? "\t" : " ";
    t += "word\x11word\x12\x1f";
    t += i % 4 == 1 ? "\x02" : "";
    t += i % 5 == 2 ? "\x03" : "";
    t += i % 7 == 3 ? "\x0b" : "";
    t += "\r\n";
    if (i == paragraphs / 2) t += "\x0c";
  }
  return t;
}

struct Document {
  std::string name;
  DocBuilder doc;
  int streams = 3;  // main text, header and footer
};

// FE04 with header and footer blocks, three objects of kinds 1, 3 and 4,
// two columns.
inline DocBuilder fe04Blocks() {
  std::string text =
      bodyText('a', 20) + "\x07" + bodyText('b', 20) + "\x07\x07" + "end\r";
  const uint32_t end = 256 + static_cast<uint32_t>(text.size());
  DocBuilder d(Variant::fe04);
  d.text(text)
      .font(0, "Times New Roman")
      .font(1, "Arial")
      .font(7, "Courier New")
      .charPage({Run::props(256, charProps(0x00, 0, 24, 0)),
                 Run::props(300, charProps(0x01, 1, 20, 6)),
                 Run::props(1000, charProps(0x02, 7, 22, 0)), Run::none(2000)})
      .charPage({Run::props(3500, charProps(0x03, 0, 24, 2)),
                 Run::props(end - 10, charProps(0x00, 1, 18, 0))})
      .paraPage({Run::codes(256, paraCodes(16, 2880)),
                 Run::codes(1500, paraCodes(32, 1440))})
      .paraPage({Run::codes(4000, paraCodes(0, 720)),
                 Run::codes(end - 4, paraCodes(8, 4320))})
      .columns(0x0805, 360)
      .headerBlock("Page &p of the &d draft\r\n")
      .footerBlock("Footer line\r\n")
      .object(ObjectSpec::inMn0(1, 11, 12, std::vector<uint8_t>(300, 0x31)))
      .object(ObjectSpec::inMn0(3, 13, 14, std::vector<uint8_t>(900, 0x33)))
      .object(ObjectSpec::own(1, 15, 16, ownStream(700, 0x34)));
  return d;
}

// FE04 with header and footer stretches at the start of the text.
inline DocBuilder fe04Stretches() {
  std::string text = "Head\r\nFoot\r\n" + bodyText('c', 25);
  DocBuilder d(Variant::fe04);
  d.text(text)
      .headerInText(256, 0)
      .footerInText(262, 0)
      .font(0, "Times New Roman")
      .charPage({Run::props(256, charProps(0x01, 0, 24, 0)),
                 Run::props(268, charProps(0x00, 0, 20, 3))})
      .charPage({Run::props(3400, charProps(0x04, 0, 22, 0))})
      .paraPage({Run::codes(256, paraCodes(16, 2880)),
                 Run::codes(268, paraCodes(0, 1440))})
      .paraPage({Run::codes(3600, paraCodes(24, 720))});
  return d;
}

// FE06 as the word processor writes it: header and footer stretches ahead
// of the body, a layout block without a first-page header, an end record,
// objects inside "MN0" and in their own streams.
inline DocBuilder fe06Stretches() {
  std::string text = "\r\n\r\n" + bodyText('d', 22) + "\x07" +
                     bodyText('e', 3) + "\x07" + "end\r";
  const uint32_t end = 256 + static_cast<uint32_t>(text.size());
  PageLayout layout;
  layout.words = {12240, 15840, 1800, 1440, 1800, 1440};
  layout.noFirstPageHeader = 1;
  DocBuilder d(Variant::fe06);
  d.text(text)
      .headerInText(256, 258)
      .footerInText(258, 260)
      .pageLayout(layout)
      .columns(0x0803, 720)
      .font(0, "Arial")
      .font(2, "Symbol")
      .charPage({Run::props(256, charProps(0x00, 0, 20, 0)),
                 Run::props(260, charProps(0x01, 2, 24, 9)),
                 Run::props(2600, charProps(0x08, 0, 20, 0))})
      .charPage({Run::props(3300, charProps(0x02, 0, 28, 4)),
                 Run::props(end - 5, charProps(0x00, 0, 20, 0))})
      .paraPage({Run::codes(256, paraCodes(0, 2880)),
                 Run::codes(258, paraCodes(0, 1440)),
                 Run::codes(260, paraCodes(12, 720))})
      .paraPage({Run::codes(3500, paraCodes(20, 4320))})
      .object(ObjectSpec::own(3, 21, 22, ownStream(5000, 0x41)))
      .object(ObjectSpec::inMn0(2, 23, 24, std::vector<uint8_t>(64, 0x42)));
  return d;
}

// FE06 with a header stretch in the middle of the text and no footer.
inline DocBuilder fe06HeaderOnly() {
  const std::string before = bodyText('g', 8);
  const std::string text = before + "Running head\r\n" + bodyText('h', 12);
  const uint32_t start = 256 + static_cast<uint32_t>(before.size());
  DocBuilder d(Variant::fe06);
  d.text(text)
      .headerInText(start, start + 14)
      .font(0, "Times New Roman")
      .charPage({Run::props(256, charProps(0x01, 0, 24, 1)),
                 Run::props(start, charProps(0x02, 0, 20, 0)),
                 Run::props(start + 14, charProps(0x00, 0, 24, 0))})
      .charPage({Run::props(3100, charProps(0x04, 0, 20, 5))})
      .paraPage({Run::codes(256, paraCodes(10, 2160)),
                 Run::codes(start, paraCodes(14, 2880))})
      .paraPage({Run::codes(3200, paraCodes(4, 1440))});
  return d;
}

inline std::vector<Document> documents() {
  return {{"fe04_blocks", fe04Blocks(), 3},
          {"fe04_stretches", fe04Stretches(), 3},
          {"fe06_stretches", fe06Stretches(), 3},
          {"fe06_header_only", fe06HeaderOnly(), 2}};
}

}  // namespace msw::test::rich
