// The token writer's bytes, checked byte for byte and read back through the
// host's decoder, so encoder and decoder are held to the same table.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "interface/reader_context.h"
#include "support/trace.h"
#include "text/tokens.h"

namespace msw::test {
namespace {

// Holds the encoder to literal bytes through one table: an entry pairs a writer callback with the
// bytes it must leave and the line trace() must give for them. One test runs the entries
// separately from the start of the buffer, another runs them back to back into one buffer, and the
// last writes nothing. setOutput has to come before a callback, and bytesWritten is given the same
// buffer start so that it can measure from there. The expected bytes are spelled out rather than
// built with the writer, so a mistake shared by both sides cannot hide.
struct WriterCase {
  const char* name;
  std::function<void(ReaderContext&)> write;
  std::vector<uint8_t> bytes;
  const char* line;
};

// The id goes out less one: host id 3 is written as 2, and host id 0 becomes 0xFFFFFFFF, which the
// trace shows as -1.
void font(ReaderContext& ctx, int32_t hostId, uint32_t size) {
  putU8(ctx, TK_FONT);
  putU32(ctx, static_cast<uint32_t>(hostId - 1));
  putU32(ctx, size);
}

// Works on its own copy of the head, so a three-byte head with a count of 20 gives 23 bytes.
std::vector<uint8_t> withFill(std::vector<uint8_t> head, size_t count) {
  head.insert(head.end(), count, 0x0B);
  return head;
}

// The table is built on the first call and then shared, so the returned reference stays good
// across tests.
const std::vector<WriterCase>& cases() {
  static const std::vector<WriterCase> table = {
      {"text_abc",
       [](ReaderContext& ctx) {
         const uint8_t abc[] = {'a', 'b', 'c'};
         putText(ctx, abc, 3);
       },
       bytesOf({0x00, 0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}),
       "TEXT \"abc\""},
      {"font_id_3_size_12", [](ReaderContext& ctx) { font(ctx, 3, 12); },
       bytesOf({0x0F, 0x02, 0, 0, 0, 0x0C, 0, 0, 0}), "FONT 2 12"},
      {"font_unregistered", [](ReaderContext& ctx) { font(ctx, 0, 12); },
       bytesOf({0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x0C, 0, 0, 0}), "FONT -1 12"},
      {"colour_red",
       [](ReaderContext& ctx) {
         putU8(ctx, TK_COLOR);
         putU8(ctx, 0);
         // Little-endian order puts the low byte first, hence FF 00 00 00 after the two leading
         // bytes.
         putU32(ctx, 0x000000FF);
       },
       bytesOf({0x13, 0x00, 0xFF, 0x00, 0x00, 0x00}), "COLOR 0x0000FF"},
      {"colour_end",
       [](ReaderContext& ctx) {
         putU8(ctx, TK_COLOR);
         putU8(ctx, 2);
       },
       bytesOf({0x13, 0x02}), "COLOR_END"},
      {"attribute_4_on",
       [](ReaderContext& ctx) {
         putU8(ctx, TK_ATTRIBUTE);
         putU32(ctx, 0x8004);
       },
       bytesOf({0x04, 0x04, 0x80, 0x00, 0x00}), "ATTR +4"},
      {"object_0_values_5_7",
       [](ReaderContext& ctx) {
         putU8(ctx, TK_OBJECT);
         // The name is sent as its characters and a closing zero byte; the trace quotes it as "0".
         putU8(ctx, '0');
         putU8(ctx, 0);
         putU32(ctx, 5);
         putU32(ctx, 7);
         putU32(ctx, 2);
         putU32(ctx, 0);
       },
       bytesOf({0x14, 0x30, 0x00, 0x05, 0, 0, 0, 0x07, 0, 0, 0, 0x02, 0, 0, 0,
                0, 0, 0, 0}),
       "OBJECT \"0\" 5 7 2 0"},
      {"columns_start",
       [](ReaderContext& ctx) {
         putU8(ctx, TK_COLUMNS);
         putU32(ctx, 2);
         putU8(ctx, 1);
         // 360 is 0x168, so the bytes are 68 01 00 00.
         putU32(ctx, 360);
       },
       bytesOf({0x07, 0x02, 0, 0, 0, 0x01, 0x68, 0x01, 0, 0}),
       "COLUMNS 2 1 360"},
      {"tab_stops_one",
       [](ReaderContext& ctx) {
         putU8(ctx, TK_TAB_STOPS);
         putU32(ctx, 1);
         putU8(ctx, 1);
         // 900 is 0x384, so the bytes are 84 03 00 00.
         putU32(ctx, 900);
       },
       bytesOf({0x02, 0x01, 0, 0, 0, 0x01, 0x84, 0x03, 0, 0}),
       "TAB_STOPS 1@900"},
      {"page_number_field",
       [](ReaderContext& ctx) {
         putFill(ctx, MSW_FIELD_PAGE_NUMBER, MSW_PAGE_NUMBER_FILL_BYTES);
       },
       withFill(bytesOf({0x0A, 0x03, 0x00}), 20), "FIELD page"},
      {"date_field",
       [](ReaderContext& ctx) {
         putFill(ctx, MSW_FIELD_DATE, MSW_DATE_FILL_BYTES);
       },
       withFill(bytesOf({0x0A, 0x05, 0x00}), 50), "FIELD date"},
      {"header_anchor",
       [](ReaderContext& ctx) { putAnchor(ctx, MSW_FIELD_HEADER_ANCHOR); },
       bytesOf({0x0A, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00}), "HEADER_ANCHOR"},
      {"footer_anchor",
       [](ReaderContext& ctx) { putAnchor(ctx, MSW_FIELD_FOOTER_ANCHOR); },
       bytesOf({0x0A, 0x01, 0x02, 0x02, 0x00, 0x00, 0x00}), "FOOTER_ANCHOR"},
  };
  return table;
}

class TokenWriterTest : public ::testing::Test {
 protected:
  std::unique_ptr<ReaderContext> ctx = std::make_unique<ReaderContext>();
  // The whole table comes to 168 bytes, well inside 512. 0xEE occurs in none of the expected
  // bytes, so it marks places that were not written.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(512, 0xEE);
};

TEST_F(TokenWriterTest, WritesEachTokenExactlyAndNothingBeyond) {
  for (const WriterCase& c : cases()) {
    SCOPED_TRACE(c.name);
    // Without the refill, a nine-byte font token would leave a zero at index 6, where the six-byte
    // colour case looks for 0xEE.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    setOutput(*ctx, buffer.data());
    c.write(*ctx);
    ASSERT_EQ(bytesWritten(*ctx, buffer.data()),
              static_cast<int32_t>(c.bytes.size()));
    std::vector<uint8_t> written(buffer.begin(),
                                 buffer.begin() + c.bytes.size());
    EXPECT_EQ(hex(written), hex(c.bytes));
    EXPECT_EQ(buffer[c.bytes.size()], 0xEE) << "wrote past the token";
    // Decodes the literal bytes, not the written ones, so the decoder is tested even when the
    // writer is wrong.
    EXPECT_EQ(trace(c.bytes), std::string(c.line) + "\n");
  }
}

TEST_F(TokenWriterTest, TokensFollowOneAnotherWithNothingBetween) {
  // Set once, ahead of the loop: each callback must carry on where the one before it stopped.
  setOutput(*ctx, buffer.data());
  std::vector<uint8_t> expected;
  std::string lines;
  for (const WriterCase& c : cases()) {
    c.write(*ctx);
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    lines += std::string(c.line) + "\n";
  }
  ASSERT_EQ(bytesWritten(*ctx, buffer.data()),
            static_cast<int32_t>(expected.size()));
  std::vector<uint8_t> written(buffer.begin(),
                               buffer.begin() + expected.size());
  EXPECT_EQ(written, expected);
  EXPECT_EQ(trace(written), lines);
}

TEST_F(TokenWriterTest, NothingWrittenReportsZeroBytes) {
  setOutput(*ctx, buffer.data());
  EXPECT_EQ(bytesWritten(*ctx, buffer.data()), 0);
  // Setting the output must not store anything by itself.
  EXPECT_EQ(buffer[0], 0xEE);
}

}  // namespace
}  // namespace msw::test
