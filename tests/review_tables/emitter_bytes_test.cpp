// The formatting emitters byte for byte, from property bytes to tokens, so a
// widening or field-order slip cannot hide behind the trace decoder.
#include <gtest/gtest.h>

#include <vector>

#include "interface/reader_context.h"
#include "support/reader_harness.h"
#include "support/trace.h"
#include "text/tokens.h"

namespace msw::test {
namespace {

template <typename Emit>
std::string emittedHex(ReaderContext& ctx, Emit emit) {
  std::vector<uint8_t> buffer(512, 0xEE);
  setOutput(ctx, buffer.data());
  emit(ctx);
  const auto n = static_cast<size_t>(bytesWritten(ctx, buffer.data()));
  EXPECT_EQ(buffer[n], 0xEE) << "wrote past the last token";
  return hex(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
}

TEST(EmitterBytes, CharacterRuns) {
  ReaderHarness h;
  ReaderContext& ctx = h.context();
  // Font 4 is host id 3; font 9 is not registered.
  ctx.fonts.hostIds[4] = 3;
  const std::vector<uint8_t> redAttr4 = {0x00, 0, 4, 0x20, 24, 0, 0, 6};
  const std::vector<uint8_t> blueAttr1 = {0x01, 0, 9, 0x00, 24, 0, 0, 2};
  decodeCharProperties(ctx.bins.chars.runs[0], redAttr4.data(), 8);
  decodeCharProperties(ctx.bins.chars.runs[1], blueAttr1.data(), 8);
  ctx.bins.chars.runCount = 2;
  ctx.bins.chars.pageCursor = 1;

  ctx.bins.chars.runIndex = 0;
  EXPECT_EQ(emittedHex(ctx, emitCharFormatting),
            hex(bytesOf({0x0F, 0x02, 0,    0, 0, 0x0C, 0, 0, 0,  // font id 3
                         0x13, 0x00, 0xFF, 0, 0, 0,              // red
                         0x04, 0x04, 0x80, 0, 0})));             // 4 on
  ctx.bins.chars.runIndex = 1;
  EXPECT_EQ(emittedHex(ctx, emitCharFormatting),
            hex(bytesOf({0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x0C, 0, 0, 0,  // id 0
                         0x13, 0x02,                       // red ends
                         0x13, 0x00, 0,    0,    0xFF, 0,  // blue
                         0x04, 0x04, 0,    0,    0,        // 4 off
                         0x04, 0x01, 0x80, 0,    0})));    // 1 on
}

TEST(EmitterBytes, ParagraphRun) {
  ReaderHarness h;
  ReaderContext& ctx = h.context();
  const std::vector<uint8_t> codes = {
      18, 0xFF, 0xFF,  // formatA -1
      17, 0x02, 0x00,  // formatB 2
      20, 0x00, 0x80,  // formatC -32768
      5, 1,            // format byte 2
      // Tab change: no deletions, 900 with kind code 2 and 65535 with 3.
      15, 8, 0, 2, 0x84, 0x03, 0xFF, 0xFF, 0x02, 0x03,  //
      22, 0xFF, 0xFF,                                   // spacingA -1
      23, 0x05, 0x00,                                   // spacingB 5
      21, 0x01, 0x00,                                   // flag 2
  };
  ASSERT_EQ(decodeParaProperties(ctx, ctx.bins.paras.runs[0], codes.data(),
                                 static_cast<uint32_t>(codes.size())),
            1);
  ctx.bins.paras.runCount = 1;
  ctx.bins.paras.pageCursor = 1;
  ctx.bins.paras.runIndex = 0;
  EXPECT_EQ(
      emittedHex(ctx, emitParaFormatting),
      hex(bytesOf({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0,  // A, B
                   0x00, 0x80, 0xFF, 0xFF, 0x02,                 // C, byte
                   // Positions are unsigned: 65535 is not widened to -1.
                   0x02, 0x02, 0, 0, 0, 0x01, 0x84, 0x03, 0, 0,  //
                   0x03, 0xFF, 0xFF, 0x00, 0x00,                 //
                   0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0, 0, 0,  // spacing
                   0x12, 0x02})));                               // flag
}

}  // namespace
}  // namespace msw::test
