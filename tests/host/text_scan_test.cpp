// Run scans and the code page's text walk: each against the byte-by-byte
// answer, with the stop byte at every place in and across 16-byte blocks.
#include "host/model/text_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/model/codepage.h"
#include "host/writers/writer.h"
#include "host/writers/xml_text.h"

using namespace msw::host;

namespace {

TEST(TextScanTest, RunsEndAtTheFirstByteOutsideThemWhereverItIs) {
  for (size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 40u}) {
    for (size_t at = 0; at <= length; ++at) {
      for (int stop : {0x00, 0x09, 0x1F, 0x7F, 0x80, 0xE9, 0xFF}) {
        std::vector<uint8_t> bytes(length, 'a');
        if (at < length) bytes[at] = static_cast<uint8_t>(stop);
        EXPECT_EQ(printableAsciiRun(bytes.data(), bytes.size()), at)
            << length << " " << at << " " << stop;
      }
      for (char stop : {'&', '<', '>', '"', '\''}) {
        std::string text(length, 'x');
        if (at < length) text[at] = stop;
        EXPECT_EQ(unescapedRun(text.data(), text.size()), at)
            << length << " " << at << " " << stop;
      }
      for (char stop :
           {'\\', '`', '*', '_', '[', ']', '<', '>', '|', '~', '&'}) {
        // Bytes next to the marked ones, '^' among them, are not marked.
        std::string text;
        while (text.size() < length) text += "^=}{Za()+'Q";
        text.resize(length);
        if (at < length) text[at] = stop;
        EXPECT_EQ(unmarkedRun(text.data(), text.size()), at)
            << length << " " << at << " " << stop;
      }
    }
  }
  // The edges of printable ASCII are in, and a later stop does not hide an
  // earlier one.
  const std::string edges = " ~ ~ ~ ~ ~ ~ ~ ~ ~ ~\x7F";
  EXPECT_EQ(printableAsciiRun(reinterpret_cast<const uint8_t*>(edges.data()),
                              edges.size()),
            edges.size() - 1);
  const std::string two = "0123456789<abc&ef";
  EXPECT_EQ(unescapedRun(two.data(), two.size()), 10u);
  const std::string utf8 = "caf\xC3\xA9 cr\xC3\xA8me";
  EXPECT_EQ(unescapedRun(utf8.data(), utf8.size()), utf8.size());
}

// What the walk must give: each byte's UTF-8 up to the first that is not
// text.
std::string byteByByte(const CodePage& cp, const std::string& bytes,
                       size_t& taken) {
  std::string out;
  for (taken = 0; taken < bytes.size(); ++taken) {
    const auto b = static_cast<uint8_t>(bytes[taken]);
    if (cp.kind(b) != ByteKind::text) break;
    out.append(cp.utf8(b));
  }
  return out;
}

TEST(CodePageTest, OwnWindows1252TableIsTheConvertersAndKindsFollowIt) {
  const CodePage& own = CodePage::windows1252();
  CodePage converter;
  std::string error;
  if (converter.build("WINDOWS-1252", &error)) {
    for (unsigned b = 0; b < 256; ++b) {
      const auto byte = static_cast<uint8_t>(b);
      EXPECT_EQ(own.utf8(byte), converter.utf8(byte)) << b;
      EXPECT_EQ(own.kind(byte), converter.kind(byte)) << b;
    }
  }
  EXPECT_TRUE(own.asciiAsIs());
  EXPECT_EQ(own.kind(9), ByteKind::tab);
  EXPECT_EQ(own.kind(10), ByteKind::lineFeed);
  EXPECT_EQ(own.kind(13), ByteKind::carriageReturn);
  for (uint8_t dropped : {0x00, 0x1A, 0x1B, 0x7F}) {
    EXPECT_EQ(own.kind(dropped), ByteKind::dropped) << int{dropped};
  }
  // The euro sign, and an undefined byte as the replacement character.
  EXPECT_EQ(own.kind(0x80), ByteKind::text);
  EXPECT_EQ(own.kind(0x81), ByteKind::text);
}

TEST(CodePageTest, DecodeTextMatchesTheByteByByteWalk) {
  std::vector<const CodePage*> pages{&CodePage::windows1252()};
  // A code page whose letters are not ASCII takes the table for every byte.
  CodePage ebcdic;
  std::string error;
  if (ebcdic.build("IBM037", &error)) {
    EXPECT_FALSE(ebcdic.asciiAsIs());
    pages.push_back(&ebcdic);
  }
  std::string long_accents;
  for (int i = 0; i < 300; ++i) long_accents += "d\xE9j\xE0 vu \x93";
  const std::vector<std::string> cases = {
      "",
      "plain words",
      "caf\xE9 cr\xE8me br\xFBl\xE9\x80",
      std::string(100, 'a') + "\xE9" + std::string(70, 'b') + "\tafter",
      "stop at the line end\r\nnot this",
      "an undefined byte \x81 is replaced, a control \x1B stops it",
      long_accents + "\x1A",
      std::string(2000, 'z'),
  };
  for (const CodePage* cp : pages) {
    for (const std::string& bytes : cases) {
      size_t expectedTaken = 0;
      const std::string expected = byteByByte(*cp, bytes, expectedTaken);
      std::string out = "kept ";
      const size_t taken = cp->decodeText(
          reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
      EXPECT_EQ(taken, expectedTaken) << cp->name() << ": " << bytes;
      EXPECT_EQ(out, "kept " + expected) << cp->name() << ": " << bytes;
    }
  }
}

// Pieces as one line each: T"text", TAB, END.
struct Recorder : TextPieces {
  std::string log;
  void text(std::string_view utf8) override {
    log += "T\"" + std::string(utf8) + "\"\n";
  }
  void tab() override { log += "TAB\n"; }
  void lineEnd() override { log += "END\n"; }
};

// The walk byte by byte: text bytes gather into one piece that tabs and
// line ends close, dropped bytes leave it open, a 10 right after a 13 is
// part of that line end.
std::string referenceWalk(const CodePage& cp, const std::string& bytes,
                          bool& afterCr) {
  Recorder r;
  std::string run;
  auto flush = [&] {
    if (!run.empty()) r.text(run);
    run.clear();
  };
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    switch (cp.kind(b)) {
      case ByteKind::text:
        run += cp.utf8(b);
        afterCr = false;
        break;
      case ByteKind::carriageReturn:
        flush();
        r.lineEnd();
        afterCr = true;
        break;
      case ByteKind::lineFeed:
        if (!afterCr) {
          flush();
          r.lineEnd();
        }
        afterCr = false;
        break;
      case ByteKind::tab:
        flush();
        r.tab();
        afterCr = false;
        break;
      case ByteKind::dropped:
        afterCr = false;
        break;
    }
  }
  flush();
  return r.log;
}

TEST(TextSplitterTest, RunsOfAsciiGiveTheSamePiecesAsTheByteWalk) {
  std::vector<const CodePage*> pages{&CodePage::windows1252()};
  CodePage ebcdic;
  CodePage dos;
  std::string error;
  if (ebcdic.build("IBM037", &error)) pages.push_back(&ebcdic);
  if (dos.build("CP850", &error)) pages.push_back(&dos);
  const std::string longRun(40, 'w');
  // Accents, 0x80 to 0x9F and controls at every place in a block of 16.
  std::string mixed;
  for (int k = 0; k < 300; ++k) {
    mixed += "ab\xE9" + std::string(static_cast<size_t>(k % 7), 'x');
    if (k % 5 == 0) mixed += "\x93q\x94";
    if (k % 11 == 0) mixed += "\x1A";
    if (k % 17 == 0) mixed += "\x81\x9D";
    if (k % 23 == 0) mixed += "\t";
  }
  // Each case is given in two calls, so that a 13 10 may be split.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {longRun, longRun},
      {longRun + "\x1A" + longRun + "\x1B", "tail"},
      {"caf\xE9 " + longRun + "\xE8re\tafter", "\r\nnext"},
      {longRun + "\r", "\n" + longRun},
      {"a\nb\n\nc", "\x81\x9D" + longRun + "\x0B"},
      {"\x93quoted\x94 \x96 dash", longRun + "\x7F" + longRun},
      {"x" + mixed, mixed + "\r"},
  };
  for (const CodePage* cp : pages) {
    for (const auto& [first, second] : cases) {
      TextSplitter splitter(*cp);
      Recorder fast;
      bool afterCr = false;
      for (const std::string* part : {&first, &second}) {
        splitter.split(std::span(reinterpret_cast<const uint8_t*>(part->data()),
                                 part->size()),
                       afterCr, fast);
      }
      bool referenceCr = false;
      std::string expected = referenceWalk(*cp, first, referenceCr);
      expected += referenceWalk(*cp, second, referenceCr);
      EXPECT_EQ(fast.log, expected) << cp->name() << ": " << first << second;
      EXPECT_EQ(afterCr, referenceCr);
    }
  }
}

TEST(TextSplitterTest, HtmlEscapingReplacesEachSpecialWhereverItIs) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    const char special = "&<>\"'"[i % 5];
    text += std::string(static_cast<size_t>(i), 'x') + special;
    expected += std::string(static_cast<size_t>(i), 'x');
    expected += special == '&'   ? "&amp;"
                : special == '<' ? "&lt;"
                : special == '>' ? "&gt;"
                : special == '"' ? "&quot;"
                                 : "&#39;";
  }
  text += "caf\xC3\xA9";
  expected += "caf\xC3\xA9";
  std::string out = "kept ";
  appendHtmlEscaped(out, text);
  EXPECT_EQ(out, "kept " + expected);
}

}  // namespace
