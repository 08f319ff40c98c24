// The writers on hand-made token streams.
#include <gtest/gtest.h>

#include <cstring>

#include "host/writers/writer.h"
#include "scripted_reader.h"

namespace msw::test {
namespace {

using host::Format;
using host::StreamKind;

struct Stream {
  StreamKind kind;
  int mode;
  std::vector<uint8_t> tokens;
};

// Feeds the streams to a writer as the driver does, one fill each.
std::string render(Format format, const std::vector<Stream>& streams,
                   host::WriterOptions options = {},
                   const std::vector<std::string>& fonts = {}) {
  host::DocumentCallbacks callbacks;
  for (const std::string& f : fonts) {
    uint8_t logfont[MSW_LOGFONT_BYTES] = {};
    std::memcpy(logfont + MSW_LOGFONT_FACE_OFFSET, f.data(),
                std::min<size_t>(f.size(), 31));
    host::DocumentCallbacks::callback(callbacks.cookie(), MSW_CALLBACK_FONT,
                                      logfont);
  }
  if (options.date.empty()) options.date = "2024-01-31";
  host::StringOutput out;
  auto writer = host::makeWriter(format, options, out);
  writer->beginDocument(callbacks);
  host::DecodeState state;
  for (const Stream& s : streams) {
    writer->beginStream(s.kind, s.mode);
    writer->fill(s.kind, 1, s.tokens, 100);
    size_t offset = 0;
    host::Token t;
    while (host::decodeNext(s.tokens, offset, state, t) ==
           host::DecodeStatus::ok) {
      writer->token(s.kind, t, nullptr);
    }
    writer->endStream(s.kind);
  }
  writer->endDocument();
  return out.text;
}

std::string renderMain(Format format, const std::vector<uint8_t>& tokens,
                       host::WriterOptions options = {}) {
  return render(format, {{StreamKind::main, 0, tokens}}, options);
}

// The part of a page between <main> and </main>.
std::string mainOf(const std::string& html) {
  size_t a = html.find("<main>\n");
  size_t b = html.find("</main>");
  if (a == std::string::npos || b == std::string::npos) return html;
  return html.substr(a + 7, b - a - 7);
}

const std::vector<uint8_t> kParaEnd = tkCode(TK_PARA_END);

TEST(TextWriterTest, WritesTheDocumentsPlainText) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tokens;
    std::string text;
  };
  const Case cases[] = {
      {"paragraphs", cat({tkText("ab"), kParaEnd, tkText("cd"), kParaEnd}),
       "ab\ncd\n"},
      {"tab, line and page breaks",
       cat({tkText("a"), tkTab('.'), tkText("b"), tkCode(TK_LINE_BREAK),
            tkText("c"), tkCode(TK_PAGE_BREAK), tkText("d"), kParaEnd}),
       "a\tb\nc\fd\n"},
      {"fields and anchors",
       cat({tkAnchor(0), tkText("p. "), tkField(3), tkText(", "), tkField(5),
            kParaEnd}),
       "p. #, 2024-01-31\n"},
      {"the 10 of a split 13 10 is no second line end",
       cat({tkText("a"), kParaEnd, tkText("\nb\r"), tkText("\nc"), kParaEnd}),
       "a\nb\nc\n"},
      {"control bytes carry nothing",
       cat({tkText("a\x1A\x01\x7F"
                   "b"),
            kParaEnd}),
       "ab\n"},
      {"Windows-1252 to UTF-8",
       cat({tkText("\x93hi\x94 \xA3"
                   "5"),
            kParaEnd}),
       "\u201Chi\u201D \u00A35\n"},
      {"a last paragraph without its mark still ends the line", tkText("end"),
       "end\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renderMain(Format::text, c.tokens), c.text) << c.name;
  }
}

TEST(TextWriterTest, HeaderAndFooterOnlyWhenAskedFor) {
  std::vector<Stream> streams = {
      {StreamKind::main, 0, cat({tkText("body"), kParaEnd})},
      {StreamKind::header, 1, tkText("Head\r\n")},
      {StreamKind::footer, 2, cat({tkText("Page "), tkField(3), kParaEnd})},
  };
  EXPECT_EQ(render(Format::text, streams), "body\n");
  host::WriterOptions options;
  options.headers = true;
  EXPECT_EQ(render(Format::text, streams, options),
            "body\n\n[Header]\nHead\n\n[Footer]\nPage #\n");
  // A flow with nothing to show leaves no label; one left open ends its line.
  streams[1].tokens = tkAttr(0x8001);
  streams[2].tokens = cat({tkText("Page "), tkField(3)});
  EXPECT_EQ(render(Format::text, streams, options),
            "body\n\n[Footer]\nPage #\n");
}

TEST(MarkdownWriterTest, MarksEmphasisAndEscapesEverythingElse) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tokens;
    std::string markdown;
  };
  const Case cases[] = {
      {"markers hug the words",
       cat({tkAttr(0x8001), tkText("bold "), tkAttr(1), tkText("plain "),
            tkAttr(0x8002), tkText("it"), tkAttr(0x8008), tkText(" both"),
            tkAttr(2), tkAttr(8), kParaEnd}),
       "**bold** plain *it ~~both~~*\n\n"},
      {"markup in the text stays text",
       cat({tkText("# 1. *x* _y_ [a](b) <i> &amp;"), kParaEnd}),
       "\\# 1. \\*x\\* \\_y\\_ \\[a\\](b) \\<i\\> \\&amp;\n\n"},
      {"a list at a line start",
       cat({tkText("12. one"), tkCode(TK_LINE_BREAK), tkText("- two"),
            kParaEnd}),
       "12\\. one\\\n\\- two\n\n"},
      {"a list number split across text runs",
       cat({tkText("1"), tkText("2"), tkText(". one"), tkCode(TK_LINE_BREAK),
            tkText("3"), tkText(") two"), kParaEnd}),
       "12\\. one\\\n3\\) two\n\n"},
      {"page break as a rule; empty paragraphs vanish",
       cat({tkText("a"), kParaEnd, kParaEnd, tkCode(TK_PAGE_BREAK), tkText("b"),
            kParaEnd}),
       "a\n\n---\n\nb\n\n"},
      {"underline has no mark", cat({tkAttr(0x8004), tkText("u"), kParaEnd}),
       "u\n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renderMain(Format::markdown, c.tokens), c.markdown) << c.name;
  }
}

// A document read as ISO-8859-1 turns byte 0x9B into U+009B, which a
// terminal may take for the start of a control sequence, as it would ESC.
TEST(TerminalTest, NoControlCharacterOfTheDocumentReachesTheOutput) {
  host::CodePage latin1;
  ASSERT_TRUE(latin1.build("ISO-8859-1", nullptr));
  host::WriterOptions options;
  options.codePage = &latin1;
  const std::vector<uint8_t> tokens = cat({tkText("a\x9B"
                                                  "2J\x1B[31m\x85z\xE9"),
                                           kParaEnd});
  EXPECT_EQ(renderMain(Format::text, tokens, options), "a2J[31mz\u00E9\n");
  EXPECT_EQ(renderMain(Format::markdown, tokens, options),
            "a2J\\[31mz\u00E9\n\n");
  // Font names reach the trace's header lines decoded.
  std::string trace =
      render(Format::trace, {{StreamKind::main, 0, kParaEnd}}, options,
             {"Bad\x1B]0;x\x07\x7F\x9B"
              "1m\xE9"});
  EXPECT_EQ(trace.substr(0, trace.find('\n')), "# font 0: Bad?]0;x???1m\u00E9");
}

// In EBCDIC, 0x27 is ESC, 0x07 DEL and 0x15 a C1 control, while 0x05 and
// 0x25 are tab and line feed and the document's own 9 and 13 decode to C1
// controls: the decoded character decides, except for the document's tab
// and line ends, in every format.
TEST(TerminalTest, ControlsAreJudgedAsDecodedInEveryCodePage) {
  host::CodePage ebcdic;
  ASSERT_TRUE(ebcdic.build("IBM037", nullptr));
  host::WriterOptions options;
  options.codePage = &ebcdic;
  // a ESC ] 0 ; x BEL b DEL c NEL d TAB e LF f, then the raw 9 and 13 10.
  const std::vector<uint8_t> tokens =
      cat({tkText("\x81\x27\xBB\xF0\x5E\xA7\x2F\x82\x07\x83\x15\x84\x05\x85"
                  "\x25\x86\x09\x87\x0D\x0A\x88"),
           kParaEnd});
  EXPECT_EQ(renderMain(Format::text, tokens, options),
            "a]0;xbcd\te\nf\tg\nh\n");
  EXPECT_EQ(renderMain(Format::markdown, tokens, options),
            "a\\]0;xbcd\te\\\nf\tg\\\nh\n\n");
  EXPECT_EQ(mainOf(renderMain(Format::html, tokens, options)),
            "<p><span class=\"tab\" style=\"min-width:36pt\"><span>a]0;xbcd"
            "<span class=\"tc\">\t</span></span><span class=\"lead\"></span>"
            "</span>e<br><span class=\"tab\" style=\"min-width:36pt\"><span>f"
            "<span class=\"tc\">\t</span></span><span class=\"lead\"></span>"
            "</span>g<br>h</p>\n");
  for (Format f : {Format::text, Format::markdown, Format::html}) {
    for (unsigned char c : renderMain(f, tokens, options)) {
      EXPECT_TRUE(c >= 0x20 || c == '\t' || c == '\n') << int(c);
      EXPECT_NE(c, 0x7F);
    }
  }
}

TEST(HtmlWriterTest, EscapesTextAndFontNamesFromTheDocument) {
  std::string html =
      render(Format::html,
             {{StreamKind::main, 0,
               cat({tkFont(0, 12), tkText("<script>alert(1)</script>&\"'"),
                    kParaEnd})}},
             {}, {"x\";}</style><script>alert(2)</script>"});
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;&amp;&quot;&#39;"),
            std::string::npos);
  // The name's punctuation becomes CSS escapes inside the quoted family.
  EXPECT_NE(html.find("font-family:&quot;x\\22 \\3B \\7D \\3C \\2F style\\3E "
                      "\\3C script\\3E alert\\28 2\\29 "),
            std::string::npos)
      << html;
}

TEST(JsonWriterTest, AFontNamedWithNothingIsTheSameEmptyNameEverywhere) {
  // Font 0 has an empty name, font 1 does not exist in the registry.
  std::string json = render(Format::json,
                            {{StreamKind::main, 0,
                              cat({tkFont(0, 12), tkText("a"), tkFont(-1, 12),
                                   tkText("b"), kParaEnd})}},
                            {}, {""});
  EXPECT_NE(json.find("\"fonts\":[\"\"]"), std::string::npos) << json;
  EXPECT_NE(json.find("\"font\":0,\"fontName\":\"\""), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"font\":null,\"fontName\":null"), std::string::npos)
      << json;
}

TEST(HtmlWriterTest, FormattingBecomesStyles) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tokens;
    std::string html;
  };
  const Case cases[] = {
      {"attributes and colour",
       cat({tkColour(0x0000FF), tkAttr(0x8001), tkAttr(0x8002), tkAttr(0x8004),
            tkAttr(0x8008), tkText("x"), kParaEnd}),
       "<p><span style=\"color:#ff0000;font-weight:bold;font-style:italic;"
       "text-decoration:underline line-through\">x</span></p>\n"},
      {"colour end and attribute off",
       cat({tkColour(0x00FF00), tkAttr(0x8001), tkText("a"),
            tkColour(0xFFFFFFFF), tkAttr(1), tkText("b"), kParaEnd}),
       "<p><span style=\"color:#00ff00;font-weight:bold\">a</span>b</p>\n"},
      {"alignment, indents and spacing in twips",
       cat({tkParaFormat(720, 360, -360, 2),
            {TK_PARA_SPACING, 240, 0, 0, 0, 120, 0, 0, 0},
            tkText("c"),
            kParaEnd}),
       "<p style=\"text-align:center;margin-left:36pt;margin-right:18pt;"
       "text-indent:-18pt;margin-top:12pt;margin-bottom:6pt\">c</p>\n"},
      {"empty paragraph keeps its line", kParaEnd, "<p><br></p>\n"},
      {"a right tab with a dot leader",
       cat({{TK_TAB_STOPS, 1, 0, 0, 0, 1, 0xC0, 0x12, 0, 0},
            tkText("a"),
            tkTab('.'),
            tkText("9"),
            kParaEnd}),
       "<p><span class=\"tab\" style=\"min-width:240pt\"><span>a<span "
       "class=\"tc\">\t</span></span><span class=\"lead lead-dot\"></span>"
       "<span>9</span></span></p>\n"},
      {"page break alone in its paragraph",
       cat({tkText("a"), kParaEnd, tkCode(TK_PAGE_BREAK), kParaEnd, tkText("b"),
            kParaEnd}),
       "<p>a</p>\n<hr class=\"page-break\">\n<p>b</p>\n"},
      {"both sides of a page break keep their paragraph's formatting",
       cat({tkParaFormat(0, 0, 0, 2), tkText("a"), tkParaFormat(0, 0, 0, 0),
            tkCode(TK_PAGE_BREAK), tkText("b"), kParaEnd}),
       "<p style=\"text-align:center\">a</p>\n<hr class=\"page-break\">\n"
       "<p style=\"text-align:center\">b</p>\n"},
      {"columns",
       cat({tkColumns(2, 1, 360), tkText("a"), kParaEnd, tkColumnsEnd()}),
       "<div class=\"columns\" style=\"column-count:2;column-gap:18pt\">\n"
       "<p>a</p>\n</div>\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mainOf(renderMain(Format::html, c.tokens)), c.html) << c.name;
  }
}

// Each laid-out tab holds the line before it; a line of thousands of tabs
// must not nest (and copy) the line once per tab.
TEST(HtmlWriterTest, OnlyTheTabsALineCanHoldAreLaidOut) {
  std::vector<uint8_t> tokens;
  for (int i = 0; i < 1000; ++i) tokens = cat({tokens, tkText("x\t")});
  tokens = cat({tokens, kParaEnd});
  std::string html = mainOf(renderMain(Format::html, tokens));
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = html.find(what); at != std::string::npos;
         at = html.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("class=\"tab\""), 64u);
  EXPECT_EQ(count("x"), 1000u);
  // The first 64 tabs are boxes, the others tab characters.
  EXPECT_EQ(count("\t"), 1000u);
}

TEST(HtmlWriterTest, HeaderAndFooterFollowTheMainTextAndStartClean) {
  std::string html = render(
      Format::html,
      {{StreamKind::main, 0, cat({tkAttr(0x8001), tkText("body"), kParaEnd})},
       {StreamKind::header, 2, cat({tkText("h"), kParaEnd})},
       {StreamKind::footer, 1, tkText("Page &\r\n")}});
  size_t main = html.find("</main>");
  size_t header = html.find("<header>\n<p>h</p>\n</header>");
  size_t footer = html.find("<footer>\n<p>Page &amp;</p>\n</footer>");
  ASSERT_NE(main, std::string::npos);
  ASSERT_NE(header, std::string::npos) << html;
  ASSERT_NE(footer, std::string::npos) << html;
  EXPECT_LT(main, header);
  EXPECT_LT(header, footer);
  EXPECT_NE(html.find("Content-Security-Policy"), std::string::npos);
}

TEST(TraceAndRawTest, TraceShowsFillsAndTokensRawTheBytesOfOneStream) {
  std::vector<Stream> streams = {
      {StreamKind::main, 0, cat({tkText("a"), kParaEnd})},
      {StreamKind::header, 1, tkText("h")},
  };
  EXPECT_EQ(render(Format::trace, streams),
            "== main text\n-- fill 1: 7 bytes, 100%\nTEXT \"a\"\nPARA_END\n"
            "== header (block, mode 1)\n-- fill 1: 6 bytes, 100%\n"
            "TEXT \"h\"\n== end\n");
  host::WriterOptions options;
  options.rawStream = StreamKind::header;
  EXPECT_EQ(render(Format::raw, streams, options),
            std::string("\x00\x01\x00\x00\x00h", 6));
}

}  // namespace
}  // namespace msw::test

namespace msw::test {
namespace {

// An output that takes nothing.
class RefusingOutput : public host::Output {
 public:
  bool write(std::string_view) override { return false; }
};

// A package that cannot be made says why, so that the converter never
// reports a failure without its reason. (ODT's package goes through the
// writer's buffer, whose output says for itself what failed.)
TEST(PackageWriterTest, APackageThatCannotBeMadeSaysWhy) {
  for (Format format : {Format::docx}) {
    SCOPED_TRACE(host::formatName(format));
    host::WriterOptions options;
    options.date = "2024-01-31";
    RefusingOutput out;
    auto writer = host::makeWriter(format, options, out);
    host::DocumentCallbacks callbacks;
    writer->beginDocument(callbacks);
    writer->beginStream(StreamKind::main, 0);
    std::vector<uint8_t> tokens = cat({tkText("ab"), kParaEnd});
    writer->fill(StreamKind::main, 1, tokens, 100);
    host::DecodeState state;
    size_t offset = 0;
    host::Token t;
    while (host::decodeNext(tokens, offset, state, t) ==
           host::DecodeStatus::ok) {
      writer->token(StreamKind::main, t, nullptr);
    }
    writer->endStream(StreamKind::main);
    writer->endDocument();
    writer->flush();
    EXPECT_FALSE(writer->outputOk());
    EXPECT_EQ(writer->failure(),
              "cannot make the package: the package could not be written");
  }
}

}  // namespace
}  // namespace msw::test
