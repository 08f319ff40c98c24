// Writes the documents that the Windows build is compared on, one .wps file
// per thing the chain carries: control bytes and code-page text, character
// and paragraph formatting over several property pages and chunks, layout and
// columns, header and footer blocks and stretches, objects in the text stream
// and in streams of their own, the larger sector size, and files that must be
// refused the same way on both sides.
//
//   msw_windows_docs OUTPUT_DIR
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "container/cfb_writer.h"
#include "support/compound_file.h"
#include "support/doc_builder.h"

namespace {

using msw::test::DocBuilder;
using msw::test::ObjectSpec;
using msw::test::PageLayout;
using msw::test::Run;
using msw::test::Variant;
using Bytes = std::vector<uint8_t>;

// Character property bytes: attribute bits of byte 0, font number, the
// attribute of bit 13, size in half points, colour index in byte 7.
Bytes chars(uint8_t attrs, uint8_t font, uint8_t points, bool attr4 = false,
            uint8_t colour = 0) {
  return {attrs,
          0,
          font,
          static_cast<uint8_t>(attr4 ? 0x20 : 0),
          static_cast<uint8_t>(points * 2),
          0,
          0,
          colour};
}

void put16(Bytes& codes, uint8_t code, uint16_t value) {
  codes.push_back(code);
  codes.push_back(static_cast<uint8_t>(value & 0xFF));
  codes.push_back(static_cast<uint8_t>(value >> 8));
}

struct Tab {
  uint16_t position;
  uint8_t descriptor;  // kind in bits 0-1, leader in bits 3-5
};

// Paragraph codes: alignment, indents, spacing, flag and tab stops added;
// zero values are left to the defaults so that records stay small.
Bytes para(uint8_t alignment, uint16_t left, uint16_t first, uint16_t right,
           uint16_t before, uint16_t after, bool flag,
           const std::vector<Tab>& tabs = {}) {
  Bytes codes{5, alignment};
  const std::pair<uint8_t, uint16_t> values[] = {
      {18, left},   {19, first}, {17, right},       {20, left / 2},
      {22, before}, {23, after}, {21, flag ? 1 : 0}};
  for (auto [code, value] : values) {
    if (value != 0) put16(codes, code, value);
  }
  if (!tabs.empty()) {
    Bytes change{0, static_cast<uint8_t>(tabs.size())};
    for (const Tab& t : tabs) {
      change.push_back(static_cast<uint8_t>(t.position & 0xFF));
      change.push_back(static_cast<uint8_t>(t.position >> 8));
    }
    for (const Tab& t : tabs) change.push_back(t.descriptor);
    codes.push_back(15);
    codes.push_back(static_cast<uint8_t>(change.size()));
    codes.insert(codes.end(), change.begin(), change.end());
  }
  return codes;
}

void addFonts(DocBuilder& doc) {
  doc.font(0, "Times New Roman")
      .font(1, "Arial")
      .font(2, "Courier New")
      .font(7, "A face name longer than thirty-one bytes");
}

PageLayout layout(uint32_t noFirstHeader, uint32_t noFirstFooter) {
  PageLayout l;
  l.words = {12240, 15840, 1440, 1440, 1800, 1800};
  l.noFirstPageHeader = noFirstHeader;
  l.noFirstPageFooter = noFirstFooter;
  return l;
}

// Every byte the text loop treats specially, and Latin-1/cp1252 letters.
std::string controlText() {
  std::string s = "Controls\r\n";
  s += "tab\there, line\x0b break, page\x0c";
  s += "next page\r\n";
  s += "page \x02 of fields, date \x03.\r\n";
  s += "soft\x11hyphen, blanks\x12\x1f\x01\x04\x05\x06|\x0f|end\r\n";
  s += "lone\nline feed and a bare CR\rhere\r\n";
  s += "caf\xe9 na\xefve \x80 \x93quoted\x94 \x96 dash \xa9 \xbd \xff\r\n";
  // Bytes that the code page leaves undefined.
  s += "undefined \x81\x8d\x8f\x90\x9d.\r\n";
  s += "<tag> & \"amp\" *stars* _under_ #hash [link](x) `code`\r\n";
  s += "last line\x1a";
  return s;
}

struct Doc {
  std::string name;
  Bytes file;
};

Bytes wrap(const DocBuilder& doc) { return msw::test::worksFile(doc.build()); }

Doc controls(Variant variant, const char* name) {
  DocBuilder doc(variant);
  doc.text(controlText());
  return {name, wrap(doc)};
}

// A short letter with fonts, colours, attributes and paragraph formats on
// one page of each kind.
Doc letter() {
  std::string title = "A Letter\r\n";
  std::string body1 = "Dear reader,\r\n";
  std::string body2 =
      "This is bold, this italic, this underlined, and this red and large."
      "\r\n";
  std::string tabs = "Item\tQty\tPrice\r\n";
  std::string close = "Yours,\r\nThe Writer\r\n";
  std::string text = title + body1 + body2 + tabs + close;
  uint32_t fc = 256;
  uint32_t t = fc, b1 = t + title.size(), b2 = b1 + body1.size(),
           tb = b2 + body2.size(), cl = tb + tabs.size();
  uint32_t bold = b2 + 8, italic = b2 + 22, under = b2 + 36, red = b2 + 53;

  DocBuilder doc(Variant::fe04);
  doc.text(text);
  addFonts(doc);
  doc.charPage({Run::props(t, chars(1, 1, 18)), Run::props(b1, chars(0, 0, 12)),
                Run::props(bold, chars(1, 0, 12)),
                Run::props(bold + 4, chars(0, 0, 12)),
                Run::props(italic, chars(2, 0, 12))});
  doc.charPage({

      Run::props(italic + 6, chars(0, 0, 12, true)),
      Run::props(under, chars(4, 0, 12)),
      Run::props(under + 10, chars(0, 0, 12)),
      Run::props(red, chars(0, 2, 16, false, 6)),
      Run::props(red + 9, chars(0, 7, 12))});
  doc.paraPage({Run::codes(t, para(1, 0, 0, 0, 240, 120, false)),
                Run::codes(b1, para(0, 720, 360, 0, 0, 0, false)),
                Run::codes(b2, para(3, 720, 0xFEC0, 360, 0, 0, true))});
  doc.paraPage({Run::codes(tb, para(0, 0, 0, 0, 0, 0, false,
                                    {{2880, 0x08}, {4320, 0x13}})),
                Run::codes(cl, para(2, 0, 0, 0, 0xFFFF, 0, false))});
  return {"letter_fe04", wrap(doc)};
}

// Text over several 3072-byte chunks with formatting over many property
// pages of each kind, so page changes and snapshots meet chunk boundaries.
Doc longDocument(Variant variant, const char* name, size_t size = 13000) {
  std::string text;
  std::vector<uint32_t> paraStarts;
  for (int i = 0; text.size() < size; ++i) {
    paraStarts.push_back(256 + static_cast<uint32_t>(text.size()));
    text += "Paragraph " + std::to_string(i) +
            ": the quick brown fox jumps over the lazy dog,\ttabbed";
    if (i % 7 == 3) text += "\x0c";
    text += i % 5 == 4 ? "\r" : "\r\n";
  }
  DocBuilder doc(variant);
  doc.text(text);
  addFonts(doc);
  const uint32_t end = 256 + static_cast<uint32_t>(text.size());
  const size_t runsPerPage = 6;
  std::vector<Run> runs;
  int n = 0;
  for (uint32_t fc = 256; fc < end; fc += 97, ++n) {
    runs.push_back(Run::props(
        fc, chars(static_cast<uint8_t>(n % 8), static_cast<uint8_t>(n % 3),
                  static_cast<uint8_t>(10 + n % 4), n % 5 == 0,
                  static_cast<uint8_t>(n % 9))));
    if (runs.size() == runsPerPage) {
      doc.charPage(runs);
      runs.clear();
    }
  }
  if (!runs.empty()) doc.charPage(runs);
  runs.clear();
  for (size_t i = 0; i < paraStarts.size(); ++i) {
    uint16_t k = static_cast<uint16_t>(i);
    runs.push_back(
        i % 4 == 0 ? Run::none(paraStarts[i])
                   : Run::codes(paraStarts[i],
                                para(static_cast<uint8_t>(i % 4), k * 40, 0, 0,
                                     k % 3 * 60, 0, i % 2 == 1,
                                     {{static_cast<uint16_t>(1440 + k), 0x10},
                                      {4000, 0x21}})));
    if (runs.size() == 3) {
      doc.paraPage(runs);
      runs.clear();
    }
  }
  if (!runs.empty()) doc.paraPage(runs);
  return {name, wrap(doc)};
}

// Page layout, columns and header and footer text blocks.
Doc blocksAndColumns(Variant variant, const char* name, bool noFirst) {
  DocBuilder doc(variant);
  doc.text("Columns and blocks\r\nfirst page\x0csecond page\x0cthird\r\n");
  doc.pageLayout(layout(noFirst ? 1 : 0, noFirst ? 1 : 0));
  doc.columns(0x0800 | (2 << 1) | 1, 720);
  doc.headerBlock("Header block: page \x02\r\n");
  doc.footerBlock("Footer block \x03\ton two\x0blines\r\n");
  return {name, wrap(doc)};
}

// Header and footer stretches stored inside the main text.
Doc inTextStreams(Variant variant, const char* name) {
  std::string header = "Header in text\r\n";
  std::string footer = "Footer \x02 in text\r\n";
  std::string body = "Body one\r\nBody two\x0c\r\nBody three\r\n";
  uint32_t h = 256, f = h + static_cast<uint32_t>(header.size()),
           b = f + static_cast<uint32_t>(footer.size());
  DocBuilder doc(variant);
  doc.text(header + footer + body);
  addFonts(doc);
  doc.headerInText(h, f);
  doc.footerInText(f, b);
  doc.pageLayout(layout(0, 1));
  doc.charPage({Run::props(h, chars(1, 1, 10)), Run::props(f, chars(2, 2, 9)),
                Run::props(b, chars(0, 0, 12))});
  doc.paraPage({Run::codes(h, para(1, 0, 0, 0, 0, 0, false)),
                Run::codes(f, para(2, 0, 0, 0, 0, 0, true)),
                Run::codes(b, para(0, 360, 0, 0, 0, 0, false))});
  return {name, wrap(doc)};
}

// Objects whose data lies in "MN0" (plain and with the 8-byte prefix) and in
// a stream of its own.
Doc objects() {
  DocBuilder doc(Variant::fe06);
  doc.text("Objects: one \x07, two \x07, three \x07.\r\n");
  Bytes data1;
  for (int i = 0; i < 300; ++i) data1.push_back(static_cast<uint8_t>(i * 7));
  ObjectSpec a;
  a.kind = 1;
  a.value1 = 100;
  a.value2 = 200;
  a.data = data1;
  ObjectSpec b;
  b.kind = 3;
  b.value1 = 3;
  b.value2 = 4;
  b.data = Bytes(40, 0x3C);
  ObjectSpec c;
  c.kind = 4;
  c.value1 = 1440;
  c.value2 = 720;
  c.streamNumber = 12;
  c.ownStream = Bytes(36, 0);
  for (int i = 0; i < 5000; ++i) {
    c.ownStream.push_back(static_cast<uint8_t>(i ^ (i >> 8)));
  }
  doc.object(a).object(b).object(c);
  std::vector<msw::cfb::StreamSpec> extra;
  for (auto& [streamName, bytes] : doc.ownStreams()) {
    extra.push_back({streamName, bytes});
  }
  return {"objects_fe06", msw::test::worksFile(doc.build(), extra)};
}

// The same kind of document in a compound file with 4096-byte sectors.
Doc version4() {
  DocBuilder doc(Variant::fe06);
  std::string text;
  while (text.size() < 6000) text += "Version four sectors hold this line.\r\n";
  doc.text(text);
  doc.charPage({Run::props(256, chars(1, 0, 14))});
  return {"sectors_4096",
          msw::cfb::writeCompoundFile(
              {{"MN0", doc.build()}, {"MM", msw::test::kWorksMmStream}}, 4)};
}

Doc emptyText() {
  DocBuilder doc(Variant::fe04);
  doc.text("");
  return {"empty_text", wrap(doc)};
}

// Refused documents: both builds must fail them alike.
Doc badMagic() {
  DocBuilder doc(Variant::fe04);
  doc.text("never read\r\n").setU16(0, 0x1234);
  return {"refused_bad_magic", wrap(doc)};
}

Doc charPageWithoutRuns() {
  DocBuilder doc(Variant::fe04);
  doc.text("never read\r\n");
  std::array<uint8_t, 128> page{};
  doc.rawCharPage(page);
  return {"refused_char_page_no_runs", wrap(doc)};
}

Doc notCompound() {
  Bytes bytes;
  for (int i = 0; i < 1500; ++i) bytes.push_back(static_cast<uint8_t>(i * 31));
  return {"refused_not_compound", bytes};
}

Doc truncatedCompound() {
  Doc d = longDocument(Variant::fe04, "refused_truncated");
  d.file.resize(d.file.size() / 3);
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: msw_windows_docs OUTPUT_DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  using Make = Doc (*)();
  const Make makers[] = {
      [] { return controls(Variant::fe04, "controls_fe04"); },
      [] { return controls(Variant::fe06, "controls_fe06"); },
      letter,
      [] { return longDocument(Variant::fe04, "long_pages_fe04"); },
      [] { return longDocument(Variant::fe06, "long_pages_fe06"); },
      // Packages whose body is deflated in several blocks, on threads.
      [] { return longDocument(Variant::fe06, "long_blocks_fe06", 150000); },
      [] {
        return blocksAndColumns(Variant::fe04, "blocks_columns_fe04", false);
      },
      [] {
        return blocksAndColumns(Variant::fe06, "blocks_columns_fe06", true);
      },
      [] { return inTextStreams(Variant::fe04, "in_text_streams_fe04"); },
      [] { return inTextStreams(Variant::fe06, "in_text_streams_fe06"); },
      objects,
      version4,
      emptyText,
      badMagic,
      charPageWithoutRuns,
      notCompound,
      truncatedCompound,
  };
  std::vector<Doc> docs;
  for (size_t i = 0; i < std::size(makers); ++i) {
    try {
      docs.push_back(makers[i]());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "msw_windows_docs: document %zu: %s\n", i, e.what());
      return 1;
    }
  }
  for (const Doc& d : docs) {
    std::ofstream out(dir / (d.name + ".wps"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(d.file.data()),
              static_cast<std::streamsize>(d.file.size()));
    if (!out) {
      std::fprintf(stderr, "msw_windows_docs: cannot write %s\n",
                   d.name.c_str());
      return 1;
    }
  }
  return 0;
}
