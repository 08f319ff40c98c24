// The block converter: separate header and footer text blocks, one 512-byte
// piece per fill, with '&' codes, line breaks and replaced bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_container.h"
#include "support/reader_harness.h"
#include "support/trace.h"

namespace msw::test {
namespace {

constexpr uint32_t kBlockAt = 1024;
constexpr uint32_t kFooterAt = 4096;

std::string textLine(const std::string& bytes) {
  return "TEXT \"" + bytes + "\"\n";
}

// A context whose document handle is open on an "MN0" holding a header block
// at kBlockAt and a footer block at kFooterAt, with the header fields
// pointing at them. No mswInitDoc: only the stream switch and the block
// converter run.
struct BlockDoc {
  explicit BlockDoc(const std::string& header, const std::string& footer = "") {
    std::vector<uint8_t> mn0(kFooterAt, 0);
    std::copy(header.begin(), header.end(), mn0.begin() + kBlockAt);
    mn0.insert(mn0.end(), footer.begin(), footer.end());
    h.container().addStream("MN0", mn0);
    ReaderContext& ctx = h.context();
    ctx.head.documentHandle = ctx.head.containerIo.open(
        h.container().source(), &h.host().services()->memory);
    ctx.head.containerIo.openStream(ctx.head.documentHandle, "MN0");
    ctx.doc.initRun = ctx.doc.opened = 1;
    ctx.doc.headerBlockOffset = kBlockAt;
    ctx.doc.headerBlockLength = static_cast<int32_t>(header.size());
    ctx.doc.footerBlockOffset = kFooterAt;
    ctx.doc.footerBlockLength = static_cast<int32_t>(footer.size());
    h.container().clearCalls();
  }

  ReaderHarness h;
};

struct TranslationCase {
  const char* name;
  std::string block;
  std::string trace;
};

TEST(Block, TranslatesCodesAndControlBytes) {
  const TranslationCase cases[] = {
      {"page_number_code", "word &p second",
       "TEXT \"word \"\nFIELD page\nTEXT \" second\"\n"},
      {"date_code_opens_block", "&dX", "FIELD date\nTEXT \"X\"\n"},
      {"doubled_ampersand_keeps_one", "a&&b", "TEXT \"a\"\nTEXT \"&b\"\n"},
      {"doubled_then_code", "&&&p", "TEXT \"&\"\nFIELD page\n"},
      {"unknown_code_vanishes", "a&xb", "TEXT \"a\"\nTEXT \"b\"\n"},
      {"ampersand_ending_block_dropped", "ab&", "TEXT \"ab\"\n"},
      {"paragraph_bytes_are_text", "a\r\n\tb\x07",
       "TEXT \"a\\r\\n\\tb\\x07\"\n"},
      {"line_break",
       "ab\x0b"
       "cd",
       "TEXT \"ab\"\nLINE_BREAK\nTEXT \"cd\"\n"},
      {"replaced_in_place",
       "a\x11"
       "b\x1f"
       "c",
       "TEXT \"a-b c\"\n"},
      {"lone_end_of_file_dropped", "\x1a", ""},
      {"end_of_file_after_token_dropped", "\x0b\x1a", "LINE_BREAK\n"},
      {"end_of_file_after_letter_kept", "a\x1a", "TEXT \"a\\x1A\"\n"},
  };
  for (const TranslationCase& c : cases) {
    SCOPED_TRACE(c.name);
    BlockDoc doc(c.block);
    ASSERT_EQ(doc.h.openStream(0, 1), 1);
    FillResult r = doc.h.fill();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.percent, 100);
    EXPECT_EQ(r.trace, c.trace);
    EXPECT_FALSE(r.wrotePastBytes);
  }
}

TEST(Block, SixHundredBytesComeInTwoPiecesThenNothing) {
  std::string block;
  for (int i = 0; i < 600; ++i) block += static_cast<char>('a' + i % 26);
  BlockDoc doc(block);
  MemoryContainer& box = doc.h.container();
  ASSERT_EQ(doc.h.openStream(0, 1), 1);

  FillResult first = doc.h.fill();
  EXPECT_EQ(first.result, 1);
  EXPECT_EQ(first.percent, 85);
  EXPECT_EQ(first.trace, textLine(block.substr(0, 512)));
  EXPECT_EQ(box.callsText(),
            "seek h1 1024 0 -> 1024\nread h1 512 -> 512\ntell h1 -> 1536\n");

  box.clearCalls();
  FillResult second = doc.h.fill();
  EXPECT_EQ(second.percent, 100);
  EXPECT_EQ(second.trace, textLine(block.substr(512)));
  EXPECT_EQ(box.callsText(),
            "seek h1 1536 0 -> 1536\nread h1 88 -> 88\ntell h1 -> 1624\n");

  box.clearCalls();
  FillResult third = doc.h.fill();
  EXPECT_EQ(third.result, 1);
  EXPECT_EQ(third.percent, 100);
  EXPECT_EQ(third.bytes, 0);
  EXPECT_EQ(box.callsText(), "");
}

struct CarryCase {
  const char* name;
  std::string afterPiece;  // the block's bytes from 512 on
  std::string secondFill;
};

// An '&' as the 512th byte: its code is the next piece's first byte.
TEST(Block, AmpersandEndingPieceTakesNextPiecesFirstByte) {
  const std::string x511(511, 'x');
  const CarryCase cases[] = {
      {"page_number", "pyz", "FIELD page\nTEXT \"yz\"\n"},
      {"date", "d", "FIELD date\n"},
      {"doubled", "&yz", "TEXT \"&yz\"\n"},
      {"unknown", "qyz", "TEXT \"yz\"\n"},
      {"line_break_is_a_code_byte", "\x0byz", "TEXT \"yz\"\n"},
      {"no_further_piece", "", ""},
  };
  for (const CarryCase& c : cases) {
    SCOPED_TRACE(c.name);
    BlockDoc doc(x511 + "&" + c.afterPiece);
    ASSERT_EQ(doc.h.openStream(0, 1), 1);
    FillResult first = doc.h.fill();
    EXPECT_EQ(first.trace, textLine(x511));
    FillResult second = doc.h.fill();
    EXPECT_EQ(second.result, 1);
    EXPECT_EQ(second.percent, 100);
    EXPECT_EQ(second.trace, c.secondFill);
  }
}

TEST(Block, SameBlockOpenedTwiceStartsAgainAtItsFirstByte) {
  // The first piece ends in an '&' whose code is still to come when the
  // stream is closed: the second opening must not complete it.
  const std::string block = std::string(511, 'x') + "&pyz";
  BlockDoc doc(block);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(doc.h.openStream(0, 1), 1);
    FillResult first = doc.h.fill();
    EXPECT_EQ(first.percent, 99);
    EXPECT_EQ(first.trace, textLine(std::string(511, 'x')));
    ASSERT_EQ(doc.h.closeStream(0), 1);
  }
  ASSERT_EQ(doc.h.openStream(0, 1), 1);
  EXPECT_EQ(doc.h.fill().trace, textLine(std::string(511, 'x')));
  FillResult last = doc.h.fill();
  EXPECT_EQ(last.percent, 100);
  EXPECT_EQ(last.trace, "FIELD page\nTEXT \"yz\"\n");
}

TEST(Block, EmptyBlockIsCompleteAtOnce) {
  BlockDoc doc("");
  ASSERT_EQ(doc.h.openStream(0, 1), 1);
  FillResult r = doc.h.fill();
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.bytes, 0);
  EXPECT_EQ(r.percent, 100);
  EXPECT_EQ(doc.h.container().callsText(), "");
}

TEST(Block, FooterWorkerReadsTheFooterBlock) {
  BlockDoc doc("header", "foot &p");
  ASSERT_EQ(doc.h.openStream(1, 1), 1);
  EXPECT_EQ(doc.h.fill().trace, "TEXT \"foot \"\nFIELD page\n");
  ASSERT_EQ(doc.h.closeStream(1), 1);
  ASSERT_EQ(doc.h.openStream(0, 1), 1);
  EXPECT_EQ(doc.h.fill().trace, "TEXT \"header\"\n");
}

struct FaultCase {
  const char* name;
  void (*inject)(MemoryContainer&);
};

TEST(Block, FailedPieceReadWritesNothingAndKeepsThePosition) {
  const FaultCase cases[] = {
      {"seek_fails",
       [](MemoryContainer& c) { c.failCall(ContainerOp::seek, 1); }},
      {"seek_lands_elsewhere", [](MemoryContainer& c) { c.wrongSeek(1, 4); }},
      {"read_fails",
       [](MemoryContainer& c) { c.failCall(ContainerOp::read, 1); }},
      {"read_short", [](MemoryContainer& c) { c.shortRead(1, 1); }},
      {"tell_fails",
       [](MemoryContainer& c) { c.failCall(ContainerOp::tell, 1); }},
      {"tell_elsewhere", [](MemoryContainer& c) { c.wrongTell(1, 3); }},
  };
  const std::string block = std::string(512, 'a') + "bc";
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    BlockDoc doc(block);
    ASSERT_EQ(doc.h.openStream(0, 1), 1);
    ASSERT_EQ(doc.h.fill().percent, 99);
    c.inject(doc.h.container());
    FillResult failed = doc.h.fill();
    EXPECT_EQ(failed.result, 0);
    EXPECT_EQ(failed.bytes, kUntouchedBytes);
    EXPECT_EQ(failed.percent, kUntouchedPercent);
    // Nothing moved: the retry reads the same piece.
    FillResult retry = doc.h.fill();
    EXPECT_EQ(retry.result, 1);
    EXPECT_EQ(retry.percent, 100);
    EXPECT_EQ(retry.trace, "TEXT \"bc\"\n");
  }
}

}  // namespace
}  // namespace msw::test
