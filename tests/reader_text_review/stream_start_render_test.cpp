// A header read from a stretch of the text, rendered after a main text that
// ends in colour and a large font: the reader tells the stream only what
// differs from empty values, so the page must not carry the main text's
// formatting into it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/tokens/token_decoder.h"
#include "host/writers/writer.h"
#include "support/doc_builder.h"
#include "support/reader_harness.h"

namespace msw::test {
namespace {

struct Piece {
  host::StreamKind kind;
  int mode;
  std::vector<uint8_t> tokens;
};

std::string renderHtml(const std::vector<Piece>& pieces) {
  host::DocumentCallbacks callbacks;
  host::WriterOptions options;
  options.date = "2024-01-31";
  host::StringOutput out;
  auto writer = host::makeWriter(host::Format::html, options, out);
  writer->beginDocument(callbacks);
  host::DecodeState state;
  for (const Piece& p : pieces) {
    writer->beginStream(p.kind, p.mode);
    writer->fill(p.kind, 1, p.tokens, 100);
    size_t offset = 0;
    host::Token t;
    while (host::decodeNext(p.tokens, offset, state, t) ==
           host::DecodeStatus::ok) {
      writer->token(p.kind, t, nullptr);
    }
    writer->endStream(p.kind);
  }
  writer->endDocument();
  return out.text;
}

TEST(StreamStartRender, HeaderStretchDoesNotInheritTheMainTextsFormatting) {
  // "Body" 256, the header "HDR" 262 in 10 points with no colour, then red
  // 20-point text to the end; paragraphs centred from 267 on.
  DocBuilder d(Variant::fe04);
  d.text("Body\r\nHDR\r\nRed end\r")
      .headerInText(262, 0)
      .charPage({Run::props(256, {0x00, 0, 0, 0, 24}),
                 Run::props(262, {0x00, 0, 0, 0, 20}),
                 Run::props(267, {0x00, 0, 0, 0, 40, 0, 0, 0x06})})
      .paraPage({Run::codes(256, {22, 0x10, 0}), Run::codes(262, {24, 0}),
                 Run::codes(267, {5, 1})});
  ReaderHarness h(d);
  ASSERT_EQ(h.init(), 1);
  FillResult main = h.fill();
  ASSERT_EQ(main.percent, 100);
  ASSERT_EQ(h.openStream(0, MSW_STREAM_IN_TEXT), 1);
  FillResult header = h.fill();
  ASSERT_EQ(header.percent, 100);
  ASSERT_EQ(header.trace, "FONT -1 10\nTEXT \"HDR\"\nPARA_END\n");
  ASSERT_EQ(h.closeStream(0), 1);

  const std::string html =
      renderHtml({{host::StreamKind::main, 0, main.out},
                  {host::StreamKind::header, MSW_STREAM_IN_TEXT, header.out}});
  const size_t start = html.find("<header>");
  const size_t end = html.find("</header>");
  ASSERT_NE(start, std::string::npos) << html;
  ASSERT_NE(end, std::string::npos) << html;
  const std::string section = html.substr(start, end - start);
  EXPECT_NE(section.find("HDR"), std::string::npos) << section;
  EXPECT_EQ(section.find("color"), std::string::npos) << section;
  EXPECT_EQ(section.find("center"), std::string::npos) << section;
  EXPECT_NE(html.substr(0, start).find("color"), std::string::npos) << html;
}

}  // namespace
}  // namespace msw::test
