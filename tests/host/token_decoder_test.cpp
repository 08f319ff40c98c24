// The host's token decoder: it must read every token the reader writes and
// refuse, without reading past the buffer, anything the reader never writes.
#include "host/tokens/token_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mswreader/abi.h"
#include "support/trace.h"

namespace msw::test {
namespace {

using host::DecodeState;
using host::DecodeStatus;
using host::Token;

// Token bytes written out by hand, independent of the reader's writer.
struct Bytes {
  // The builder functions return the object itself, so calls can be chained, and reading v at the
  // end copies the bytes out before the temporary is destroyed.
  std::vector<uint8_t> v;
  // Takes a wide integer so that codes, characters and loop values need no cast at the call; only
  // the low eight bits are kept.
  Bytes& u8(uint32_t b) {
    v.push_back(static_cast<uint8_t>(b));
    return *this;
  }
  // Low byte first, whatever the machine: 1800 is 0x708 and becomes 08 07 00 00.
  Bytes& u32(uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return *this;
  }
  Bytes& str(const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& fill(size_t n, uint8_t b) {
    v.insert(v.end(), n, b);
    return *this;
  }
};

// One token in three forms: a label for failure messages, its exact bytes, and the line
// formatToken must give for it.
struct ValidCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* line;
};

// Each case must decode from a fresh state, which is why COLUMNS_END is not listed: it needs an
// open section. A token added here is tested whole and at every shorter length. The lines also fix
// how values are read: 0xFFFFFFFF in a paragraph format is -1, and in an attribute 0x8000 means
// on, so 0x8008 is +8 and a plain 1 is -1.
std::vector<ValidCase> validTokens() {
  return {
      {"text", Bytes().u8(0x00).u32(2).str("ab").v, "TEXT \"ab\""},
      {"para_format", Bytes().u8(0x01).u32(120).u32(0xFFFFFFFF).u32(0).u8(1).v,
       "PARA_FORMAT 120 -1 0 1"},
      {"tab_stops", Bytes().u8(0x02).u32(2).u8(1).u32(900).u8(2).u32(1800).v,
       "TAB_STOPS 1@900 2@1800"},
      {"tab_none", Bytes().u8(0x03).u8(0).v, "TAB 0"},
      {"tab_dots", Bytes().u8(0x03).u8('.').v, "TAB '.'"},
      {"attribute_off", Bytes().u8(0x04).u32(1).v, "ATTR -1"},
      {"attribute_on", Bytes().u8(0x04).u32(0x8008).v, "ATTR +8"},
      {"para_spacing", Bytes().u8(0x05).u32(240).u32(0).v,
       "PARA_SPACING 240 0"},
      {"columns_start", Bytes().u8(0x07).u32(2).u8(1).u32(360).v,
       "COLUMNS 2 1 360"},
      {"page_field", Bytes().u8(0x0A).u8(3).u8(0).fill(20, 0x0B).v,
       "FIELD page"},
      {"date_field", Bytes().u8(0x0A).u8(5).u8(0).fill(50, 0x0B).v,
       "FIELD date"},
      {"header_anchor", Bytes().u8(0x0A).u8(0).u8(2).u32(2).v, "HEADER_ANCHOR"},
      {"footer_anchor", Bytes().u8(0x0A).u8(1).u8(2).u32(2).v, "FOOTER_ANCHOR"},
      {"page_break", Bytes().u8(0x0C).v, "PAGE_BREAK"},
      {"para_end", Bytes().u8(0x0D).v, "PARA_END"},
      {"line_break", Bytes().u8(0x0E).v, "LINE_BREAK"},
      {"font", Bytes().u8(0x0F).u32(2).u32(12).v, "FONT 2 12"},
      {"page_layout",
       Bytes()
           .u8(0x10)
           .u8(2)
           .u32(12240)
           .u32(15840)
           .u32(1800)
           .u32(1440)
           .u32(1800)
           .u32(1440)
           .u32(0xFFFFFFFF)
           .u32(2)
           .v,
       "PAGE_LAYOUT 12240 15840 1800 1440 1800 1440 header=-1 footer=2"},
      {"para_flag", Bytes().u8(0x12).u8(2).v, "PARA_FLAG 2"},
      {"colour", Bytes().u8(0x13).u8(0).u32(0x00FF8000).v, "COLOR 0xFF8000"},
      {"colour_end", Bytes().u8(0x13).u8(2).v, "COLOR_END"},
      {"object",
       Bytes().u8(0x14).str("12").u8(0).u32(65535).u32(7).u32(2).u32(0).v,
       "OBJECT \"12\" 65535 7 2 0"},
  };
}

TEST(TokenDecoder, DecodesEveryTokenWithItsSize) {
  for (const ValidCase& c : validTokens()) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, because columns_start leaves a section open that would change how a
    // later columns token is read.
    DecodeState state;
    Token token;
    size_t offset = 0;
    ASSERT_EQ(host::decodeNext(c.bytes, offset, state, token),
              DecodeStatus::ok);
    EXPECT_EQ(offset, c.bytes.size());
    EXPECT_EQ(token.size, c.bytes.size());
    EXPECT_EQ(host::formatToken(token), c.line);
    // With the offset at the end of the buffer, another call must report the end and not a
    // truncated token.
    EXPECT_EQ(host::decodeNext(c.bytes, offset, state, token),
              DecodeStatus::end);
  }
}

TEST(TokenDecoder, EveryShortenedTokenIsTruncatedAndLeavesTheOffset) {
  for (const ValidCase& c : validTokens()) {
    // Starts at 1 because a buffer of no bytes is a normal end, not a cut token.
    for (size_t n = 1; n < c.bytes.size(); ++n) {
      SCOPED_TRACE(std::string(c.name) + " cut to " + std::to_string(n));
      // A copy of exactly n bytes, so a read past it is a read past the
      // allocation and shows under the sanitizers.
      std::vector<uint8_t> cut(c.bytes.begin(), c.bytes.begin() + n);
      DecodeState state;
      Token token;
      size_t offset = 0;
      EXPECT_EQ(host::decodeNext(cut, offset, state, token),
                DecodeStatus::truncated);
      EXPECT_EQ(offset, 0u);
      // Only a columns start that is decoded completely may open the section. If a cut one did,
      // the same bytes would be read as an end form when tried again.
      EXPECT_FALSE(state.columnsOpen);
    }
  }
}

TEST(TokenDecoder, CodesTheReaderNeverWritesAreUnknown) {
  for (int code : {0x06, 0x08, 0x09, 0x0B, 0x11, 0x15, 0x7F, 0xFF}) {
    SCOPED_TRACE(code);
    // Four more bytes follow the code, so the refusal comes from the code itself and not from a
    // lack of data.
    std::vector<uint8_t> bytes = Bytes().u8(code).u32(0).v;
    DecodeState state;
    Token token;
    size_t offset = 0;
    EXPECT_EQ(host::decodeNext(bytes, offset, state, token),
              DecodeStatus::unknownCode);
    EXPECT_EQ(offset, 0u);
  }
}

TEST(TokenDecoder, ValuesOutOfRangeAreRefused) {
  struct BadCase {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Nearly all cases carry as many bytes as their form needs, so that the value is at fault and
  // not the length: 51 tab stops of five bytes each are given all 255. huge_tab_count is the
  // exception: it has no stops at all and must still be badValue, so the count has to be checked
  // before the length. In fill_byte_wrong only the last of the 20 filler bytes differs, which
  // catches a check that stops early.
  const BadCase cases[] = {
      {"empty_text", Bytes().u8(0x00).u32(0).v},
      {"no_tab_stops", Bytes().u8(0x02).u32(0).v},
      {"51_tab_stops", Bytes().u8(0x02).u32(51).fill(255, 0).v},
      {"huge_tab_count", Bytes().u8(0x02).u32(0xFFFFFFFF).v},
      {"tab_kind_4", Bytes().u8(0x02).u32(1).u8(4).u32(900).v},
      {"attribute_3", Bytes().u8(0x04).u32(0x8003).v},
      {"attribute_16", Bytes().u8(0x04).u32(16).v},
      {"columns_flag_2", Bytes().u8(0x07).u32(2).u8(2).u32(360).v},
      {"field_kind_2", Bytes().u8(0x0A).u8(2).u8(0).fill(50, 0x0B).v},
      {"field_form_1", Bytes().u8(0x0A).u8(3).u8(1).fill(20, 0x0B).v},
      {"page_anchor", Bytes().u8(0x0A).u8(3).u8(2).u32(2).v},
      {"anchor_body_3", Bytes().u8(0x0A).u8(0).u8(2).u32(3).v},
      {"fill_byte_wrong",
       Bytes().u8(0x0A).u8(3).u8(0).fill(19, 0x0B).u8(0x20).v},
      {"layout_subcode_3", Bytes().u8(0x10).u8(3).fill(32, 0).v},
      {"layout_mode_0", Bytes().u8(0x10).u8(2).fill(24, 0).u32(0).u32(1).v},
      {"para_flag_1", Bytes().u8(0x12).u8(1).v},
      {"colour_form_1", Bytes().u8(0x13).u8(1).u32(0).v},
      {"object_no_digits", Bytes().u8(0x14).u8(0).fill(16, 0).v},
      {"object_letter", Bytes().u8(0x14).str("1a").u8(0).fill(16, 0).v},
      {"object_leading_zero",
       Bytes().u8(0x14).str("01").u8(0).u32(0).u32(0).u32(2).u32(0).v},
      {"object_third_not_2",
       Bytes().u8(0x14).str("1").u8(0).u32(0).u32(0).u32(3).u32(0).v},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeState state;
    Token token;
    size_t offset = 0;
    EXPECT_EQ(host::decodeNext(c.bytes, offset, state, token),
              DecodeStatus::badValue);
    EXPECT_EQ(offset, 0u);
  }
}

TEST(TokenDecoder, FiftyTabStopsAreTheLimit) {
  Bytes bytes;
  // The largest count accepted; 51 is refused in the cases above.
  bytes.u8(0x02).u32(50);
  std::string line = "TAB_STOPS";
  for (uint32_t i = 0; i < 50; ++i) {
    // The kinds run through 0 to 3, all of them valid, and the positions from 100 to 5000.
    bytes.u8(i % 4).u32(100 * (i + 1));
    line += " " + std::to_string(i % 4) + "@" + std::to_string(100 * (i + 1));
  }
  // One code byte, four count bytes and 50 stops of five bytes.
  ASSERT_EQ(bytes.v.size(), 255u);
  EXPECT_EQ(trace(bytes.v), line + "\n");
}

TEST(TokenDecoder, TextEscapesQuotesControlsAndHighBytes) {
  std::vector<uint8_t> bytes = Bytes()
                                   .u8(0x00)
                                   .u32(10)
                                   .str("a\"\\\t\r\n")
                                   .u8(0x01)
                                   .u8(0x7F)
                                   .u8(0xE9)
                                   .u8(' ')
                                   .v;
  // Bytes with no short escape appear as two hex digits, and 0xE9 stays a raw byte because the
  // decoder applies no code page. The closing space shows that printable characters pass
  // unchanged.
  EXPECT_EQ(trace(bytes), "TEXT \"a\\\"\\\\\\t\\r\\n\\x01\\x7F\\xE9 \"\n");
}

// A start form with count 0 begins with the same five bytes as the end form;
// only whether a section is open tells them apart.
TEST(TokenDecoder, ColumnsFormFollowsTheOpenSection) {
  // Ten bytes: the code, a zero count, the flag and the spacing. The end form below is the code
  // and the count alone.
  std::vector<uint8_t> zeroStart = Bytes().u8(0x07).u32(0).u8(0).u32(0).v;
  std::vector<uint8_t> end = Bytes().u8(0x07).u32(0).v;

  DecodeState state;
  EXPECT_EQ(trace(zeroStart, state), "COLUMNS 0 0 0\n");
  EXPECT_TRUE(state.columnsOpen);
  // The state carries to the next fill.
  EXPECT_EQ(trace(end, state), "COLUMNS_END\n");
  EXPECT_FALSE(state.columnsOpen);

  // Closed: the five bytes are a start form cut short.
  EXPECT_EQ(trace(end), "ERROR truncated at 0\n");
  // Open: the ten bytes are an end form and a stray start of a token.
  DecodeState open;
  open.columnsOpen = true;
  // The end form takes the first five bytes. The five zeros left then read as a text token of
  // length 0, which is a bad value, at offset 5.
  EXPECT_EQ(trace(zeroStart, open), "COLUMNS_END\nERROR badValue at 5\n");
  // Open and a nonzero count: not an end form.
  DecodeState open2;
  open2.columnsOpen = true;
  // While a section is open the count must be 0, so a second start is refused at its own first
  // byte and sections can't nest.
  EXPECT_EQ(trace(Bytes().u8(0x07).u32(2).u8(1).u32(360).v, open2),
            "ERROR badValue at 0\n");
}

TEST(TokenDecoder, TraceStopsAtTheFirstBadToken) {
  std::vector<uint8_t> bytes = Bytes()
                                   .u8(0x00)
                                   .u32(1)
                                   .str("a")
                                   .u8(0x0D)
                                   .u8(0x0E)
                                   .u8(0x0F)
                                   .u32(0)
                                   .v;  // FONT cut short
  // The text takes bytes 0 to 5, the two one-byte tokens 6 and 7. FONT starts at 8 and needs nine
  // bytes but has five, and the error names where the token starts, not where the data ran out.
  EXPECT_EQ(trace(bytes),
            "TEXT \"a\"\nPARA_END\nLINE_BREAK\nERROR truncated at 8\n");
  EXPECT_EQ(trace(Bytes().u8(0x0D).u8(0x11).v),
            "PARA_END\nERROR unknownCode at 1\n");
  // Empty input is a clean end, so the trace has neither a token nor an error line.
  EXPECT_EQ(trace(std::vector<uint8_t>{}), "");
}

// The checking pass must judge a fill as the decoding pass does: the same
// status and offset for every token whole, cut short and run together,
// text of length 0 and of a length past the buffer among them.
TEST(TokenDecoder, CheckingAgreesWithDecodingOnEveryBuffer) {
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<uint8_t> all;
  for (const ValidCase& c : validTokens()) {
    for (size_t n = 0; n <= c.bytes.size(); ++n) {
      buffers.emplace_back(c.bytes.begin(), c.bytes.begin() + n);
    }
    all.insert(all.end(), c.bytes.begin(), c.bytes.end());
  }
  buffers.push_back(all);
  buffers.push_back(Bytes().u8(0x00).u32(0).str("ab").v);
  buffers.push_back(Bytes().u8(0x00).u32(3).str("ab").v);
  buffers.push_back(Bytes().u8(0x00).u32(0xFFFFFFFF).str("ab").v);
  buffers.push_back(Bytes().u8(0x0D).u8(0x0D).u8(0x00).u32(1).str("x").v);
  for (const std::vector<uint8_t>& b : buffers) {
    DecodeState traceState;
    SCOPED_TRACE(host::traceTokens(b, traceState));
    DecodeState decodeState, checkState;
    Token decoded, checked;
    size_t decodeAt = 0, checkAt = 0;
    for (;;) {
      const DecodeStatus d =
          host::decodeNext(b, decodeAt, decodeState, decoded);
      const DecodeStatus c = host::checkNext(b, checkAt, checkState, checked);
      ASSERT_EQ(c, d);
      ASSERT_EQ(checkAt, decodeAt);
      EXPECT_EQ(checkState.columnsOpen, decodeState.columnsOpen);
      if (d != DecodeStatus::ok) break;
      EXPECT_EQ(checked.code, decoded.code);
    }
  }
}

TEST(TokenDecoder, LengthsNearTheTopOfTheRangeDoNotWrap) {
  // Added in 32 bits, the five bytes before the text and this length would wrap round to 4, which
  // seems to fit in the seven bytes here.
  std::vector<uint8_t> bytes = Bytes().u8(0x00).u32(0xFFFFFFFF).str("ab").v;
  DecodeState state;
  Token token;
  size_t offset = 0;
  EXPECT_EQ(host::decodeNext(bytes, offset, state, token),
            DecodeStatus::truncated);
  // A start offset past the end is the end, not a read.
  offset = bytes.size() + 5;
  // Subtracting this offset from the size would wrap to a huge count of bytes left, so the two
  // have to be compared first.
  EXPECT_EQ(host::decodeNext(bytes, offset, state, token), DecodeStatus::end);
}

}  // namespace
}  // namespace msw::test
