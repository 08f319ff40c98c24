// The text loop without formatting: translation, the LF skip, chunking, the
// percentage and read failures.
#include "text/text_loop.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "support/doc_builder.h"
#include "support/memory_container.h"
#include "support/reader_harness.h"
#include "text_fixtures.h"

namespace msw::test {
namespace {

using namespace std::string_literals;

struct TranslationCase {
  const char* name;
  Variant variant;
  std::string text;
  std::string expected;  // after the layout line
};
void PrintTo(const TranslationCase& c, std::ostream* os) { *os << c.name; }

// A byte that is replaced or kept stays in the pending run, so the text around it remains one TEXT
// token; a byte with a token of its own ends the run first. In the replacement case 0x11 becomes a
// hyphen and the six bytes after it become blanks. The 0x1A at the end is dropped when it is all
// that is pending, as behind a 13, but kept when a letter stands before it. The literal with a 0
// byte needs the s suffix, or the string would end there.
const TranslationCase kTranslationCases[] = {
    {"cr_lf_between_words", Variant::fe04, "ab\r\ncd",
     "TEXT \"ab\"\nPARA_END\nTEXT \"cd\"\n"},
    {"lone_lf_is_text", Variant::fe04, "a\nb", "TEXT \"a\\nb\"\n"},
    {"lf_skip_takes_one_lf", Variant::fe04, "a\r\n\nb",
     "TEXT \"a\"\nPARA_END\nTEXT \"\\nb\"\n"},
    {"cr_without_lf", Variant::fe04, "a\r\rb",
     "TEXT \"a\"\nPARA_END\nPARA_END\nTEXT \"b\"\n"},
    {"replaced_in_place_within_one_run", Variant::fe04,
     "a\x11\x12\x1f\x01\x04\x05\x06z", "TEXT \"a-      z\"\n"},
    {"fifteen_kept_in_fe04", Variant::fe04,
     "a\x0f"
     "b",
     "TEXT \"a\\x0Fb\"\n"},
    {"fifteen_blank_in_fe06", Variant::fe06,
     "a\x0f"
     "b",
     "TEXT \"a b\"\n"},
    {"page_number_field", Variant::fe04,
     "a\x02"
     "b",
     "TEXT \"a\"\nFIELD page\nTEXT \"b\"\n"},
    {"date_field", Variant::fe04,
     "a\x03"
     "b",
     "TEXT \"a\"\nFIELD date\nTEXT \"b\"\n"},
    {"tab_line_and_page_break", Variant::fe04,
     "a\tb\x0b"
     "c\x0c"
     "d",
     "TEXT \"a\"\nTAB 0\nTEXT \"b\"\nLINE_BREAK\nTEXT \"c\"\nPAGE_BREAK\n"
     "TEXT \"d\"\n"},
    {"tokens_back_to_back_write_no_empty_text", Variant::fe04, "\t\x02\x0b\r",
     "TAB 0\nFIELD page\nLINE_BREAK\nPARA_END\n"},
    {"other_control_and_high_bytes_kept", Variant::fe04,
     "a\x00\x08\x0e\x10\x13\x1a\x1e\x80\xff"s,
     "TEXT \"a\\x00\\x08\\x0E\\x10\\x13\\x1A\\x1E\\x80\\xFF\"\n"},
    {"lone_eof_mark_at_the_end_dropped", Variant::fe04, "ab\r\x1a",
     "TEXT \"ab\"\nPARA_END\n"},
    {"eof_mark_behind_a_letter_kept", Variant::fe04, "ab\x1a",
     "TEXT \"ab\\x1A\"\n"},
};

class Translation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(Translation, WritesTheExpectedTokens) {
  const TranslationCase& c = GetParam();
  ReaderHarness h(DocBuilder(c.variant).text(c.text));
  ASSERT_EQ(h.init(), 1);
  FillResult r = h.fill();
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(afterLayout(r.trace), c.expected);
  // Each text fits in one chunk, so the first fill already reports the end.
  EXPECT_EQ(r.percent, 100);
  EXPECT_FALSE(r.wrotePastBytes);
}

INSTANTIATE_TEST_SUITE_P(TextLoop, Translation,
                         ::testing::ValuesIn(kTranslationCases),
                         caseName<TranslationCase>);

TEST(TextLoop, FirstFillBeginsWithTheLayout) {
  ReaderHarness h(DocBuilder().text("ab"));
  ASSERT_EQ(h.init(), 1);
  EXPECT_EQ(h.fill().trace, fe04Layout() + "TEXT \"ab\"\n");
}

// A 13 that ends a chunk looks no further; the 10 opening the next chunk is
// text unless a paragraph start drops it.
TEST(TextLoop, CrLfAcrossAChunkBoundary) {
  // The 13 is byte 3072, the last of the first chunk. Of 3075 bytes 3072 are then read, 99.9
  // percent, reported as 99.
  ReaderHarness h(DocBuilder().text(repeat(3071, 'x') + "\r\ncd"));
  ASSERT_EQ(h.init(), 1);
  FillResult first = h.fill();
  EXPECT_EQ(first.trace,
            fe04Layout() + textLine(repeat(3071, 'x')) + "PARA_END\n");
  EXPECT_EQ(first.percent, 99);
  FillResult second = h.fill();
  EXPECT_EQ(second.trace, "TEXT \"\\ncd\"\n");
  EXPECT_EQ(second.percent, 100);
}

TEST(TextLoop, OneSeekReadAndTellPerChunk) {
  ReaderHarness h(DocBuilder().text(repeat(3072 * 2 + 5, 'x')));
  ASSERT_EQ(h.init(), 1);
  // Drops the calls made by init, so the list below holds the text loop's traffic alone.
  h.container().clearCalls();
  ASSERT_TRUE(h.fillToEnd().reachedEnd);
  // Each chunk is sought from its absolute position, read, and checked with a tell: 256 + 3072 =
  // 3328, then 6400, then the 5 remaining bytes up to 6405. No further read is needed to find the
  // end.
  EXPECT_EQ(h.container().callsText(),
            "seek h1 256 0 -> 256\nread h1 3072 -> 3072\ntell h1 -> 3328\n"
            "seek h1 3328 0 -> 3328\nread h1 3072 -> 3072\ntell h1 -> 6400\n"
            "seek h1 6400 0 -> 6400\nread h1 5 -> 5\ntell h1 -> 6405\n");
}

struct PercentCase {
  const char* name;
  size_t textLength;
  std::vector<int32_t> percents;  // of consecutive fills
};
void PrintTo(const PercentCase& c, std::ostream* os) { *os << c.name; }

// The percentage is cut, not rounded: 3072 of 3073 bytes is 99.97 and gives 99, so 100 is not
// reported while a byte is left. A text of exactly one chunk reports 100 at once, and an empty one
// does so without reading.
const PercentCase kPercentCases[] = {
    {"short_text_then_100_again", 10, {100, 100}},
    {"exactly_one_chunk", 3072, {100, 100}},
    {"one_byte_past_a_chunk", 3073, {99, 100}},
    {"exactly_two_chunks", 6144, {50, 100, 100}},
    {"empty_text", 0, {100, 100}},
};

class Percent : public ::testing::TestWithParam<PercentCase> {};

TEST_P(Percent, CountsBytesRead) {
  const PercentCase& c = GetParam();
  ReaderHarness h(DocBuilder().text(repeat(c.textLength, 'x')));
  ASSERT_EQ(h.init(), 1);
  for (size_t i = 0; i < c.percents.size(); ++i) {
    FillResult r = h.fill();
    ASSERT_EQ(r.result, 1) << "fill " << i;
    EXPECT_EQ(r.percent, c.percents[i]) << "fill " << i;
  }
  // Past the end nothing is read and nothing written.
  h.container().clearCalls();
  // A fill past the end is allowed and returns 0 bytes. This holds for a document without columns;
  // with them the call would still write a section's start and end.
  FillResult after = h.fill();
  EXPECT_EQ(after.bytes, 0);
  EXPECT_EQ(h.container().callsOf(ContainerOp::read).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(TextLoop, Percent, ::testing::ValuesIn(kPercentCases),
                         caseName<PercentCase>);

// consumed x 100 passes 2^31 beyond about 21 MB; and a total of 0 or less
// must still end the host's loop.
TEST(TextLoop, PercentageNeverOverflowsAndEndsEmptyStreams) {
  struct Case {
    int32_t consumed, total, percent;
  };
  // 22,000,000 x 100 is 2.2 billion, above INT32_MAX, and must still give 50. One byte short of
  // 30,000,001 must stay 99, since 100 tells the host to stop.
  const Case cases[] = {
      {0, 0, 100},
      {0, -1, 100},
      {5, -3072, 100},
      {3072, 3073, 99},
      {22'000'000, 44'000'000, 50},
      {30'000'000, 30'000'001, 99},
      {30'000'000, 30'000'000, 100},
      {INT32_MAX, INT32_MAX, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fillPercent(c.consumed, c.total), c.percent)
        << c.consumed << " of " << c.total;
  }
}

// The value at 38 not above the value at 34 plus 1: a text length of 0 or
// less reads nothing and reports 100.
TEST(TextLoop, HeaderWithoutTextReportsTheEnd) {
  // With 0 stored at 34, the two values give a text length below 0 and one of exactly 0.
  for (uint32_t at38 : {0u, 1u}) {
    ReaderHarness h(
        DocBuilder().text("ignored").setU32(34, 0).setU32(38, at38));
    ASSERT_EQ(h.init(), 1);
    h.container().clearCalls();
    FillResult r = h.fill();
    ASSERT_EQ(r.result, 1);
    // The document still opens with its layout, although there is no text behind it.
    EXPECT_EQ(r.trace, fe04Layout()) << "value at 38: " << at38;
    EXPECT_EQ(r.percent, 100);
    EXPECT_EQ(h.container().callsOf(ContainerOp::read).size(), 0u);
  }
}

struct ReadFault {
  const char* name;
  // A plain function pointer is enough, as the lambdas in the table capture nothing.
  void (*inject)(MemoryContainer&);
};
void PrintTo(const ReadFault& c, std::ostream* os) { *os << c.name; }

// The faults cover the seek, read and tell of a chunk, each failing outright or giving a wrong
// result. An offset wrong by 1 has to count as a failure just like a call that fails. Each fault
// hits the next call of its kind and then is gone, which lets the retry succeed.
const ReadFault kReadFaults[] = {
    {"short_read", [](MemoryContainer& c) { c.shortRead(1, 100); }},
    {"failed_read",
     [](MemoryContainer& c) { c.failCall(ContainerOp::read, 1); }},
    {"failed_seek",
     [](MemoryContainer& c) { c.failCall(ContainerOp::seek, 1); }},
    {"wrong_seek", [](MemoryContainer& c) { c.wrongSeek(1, 1); }},
    {"failed_tell",
     [](MemoryContainer& c) { c.failCall(ContainerOp::tell, 1); }},
    {"wrong_tell", [](MemoryContainer& c) { c.wrongTell(1, -1); }},
};

class ReadFailure : public ::testing::TestWithParam<ReadFault> {};

// A chunk that cannot be read whole fails the fill, leaves outBytes and
// percent alone and keeps the read position: the next fill reads that chunk.
TEST_P(ReadFailure, MidTextFailsAndTheNextFillRetries) {
  // Three chunks with different letters show which one a fill delivered. The total is 6145 bytes,
  // so the percentages are 49 after the first chunk and 99 after the second.
  ReaderHarness h(
      DocBuilder().text(repeat(3072, 'a') + repeat(3072, 'b') + "c"));
  ASSERT_EQ(h.init(), 1);
  ASSERT_EQ(h.fill().percent, 49);
  // Injected after a good fill, so the fault meets the second chunk and not init or the start of
  // the document.
  GetParam().inject(h.container());
  FillResult failed = h.fill();
  EXPECT_EQ(failed.result, 0);
  // The caller's values must still be the ones set before the call. A host therefore has to check
  // the result before it uses them.
  EXPECT_EQ(failed.bytes, kUntouchedBytes);
  EXPECT_EQ(failed.percent, kUntouchedPercent);
  FillResult retried = h.fill();
  EXPECT_EQ(retried.result, 1);
  // The retry delivers the whole second chunk: no letter is lost, and none from the first chunk
  // comes again.
  EXPECT_EQ(retried.trace, textLine(repeat(3072, 'b')));
  EXPECT_EQ(retried.percent, 99);
  EXPECT_EQ(h.fill().trace, "TEXT \"c\"\n");
}

// The first fill's set-up is part of the fill: a retry after a failed first
// chunk still begins the document with its layout.
TEST_P(ReadFailure, FirstFillFailsAndItsRetryStartsTheDocument) {
  // Columns are switched on because opening the section is part of the set-up that a failed fill
  // must not leave half done.
  const DocBuilder doc =
      DocBuilder().text(repeat(150, 'a') + "\r").columns(0x0803, 200);
  // An undisturbed reader of the same document supplies the trace that the retry has to match
  // exactly.
  ReaderHarness clean(doc);
  ASSERT_EQ(clean.init(), 1);
  const FillResult expected = clean.fill();
  ASSERT_EQ(expected.result, 1);

  ReaderHarness h(doc);
  ASSERT_EQ(h.init(), 1);
  GetParam().inject(h.container());
  FillResult failed = h.fill();
  EXPECT_EQ(failed.result, 0);
  EXPECT_EQ(failed.bytes, kUntouchedBytes);
  EXPECT_EQ(failed.percent, kUntouchedPercent);
  // Both values must be as before the call. With firstFill cleared the retry would lack its
  // layout, and with columnsOpen set it would lack the COLUMNS line.
  EXPECT_EQ(h.context().structure.firstFill, 1);
  EXPECT_EQ(h.context().mode.columnsOpen, 0);
  FillResult retried = h.fill();
  EXPECT_EQ(retried.result, 1);
  EXPECT_EQ(retried.trace, expected.trace);
  EXPECT_EQ(retried.percent, 100);
}

INSTANTIATE_TEST_SUITE_P(TextLoop, ReadFailure,
                         ::testing::ValuesIn(kReadFaults), caseName<ReadFault>);

// Control bytes and run starts at every position the scanner treats
// specially: the edges of 16- and 32-byte steps, next to a run start, and at
// the end of a full chunk where no 16 bytes are left to load.
TEST(TextLoop, ControlBytesAndRunStartsAtScanEdges) {
  // 3056 is the last position with 16 bytes left in the chunk, so the tabs from 3057 on fall in
  // the tail. Positions 33 and 3071 also occur among the run starts, which puts a tab and a run
  // start on the same byte.
  const int tabs[] = {0,    1,    15,   16,   17,   31,   32,   33,
                      47,   63,   64,   100,  101,  130,  131,  3040,
                      3055, 3056, 3057, 3058, 3062, 3066, 3070, 3071};
  const int runs[] = {2, 18, 33, 99, 102, 132, 148, 3041, 3059, 3063, 3071};
  std::string text = repeat(3072, 'x');
  for (int t : tabs) text[t] = '\t';
  DocBuilder doc;
  doc.text(text).font(0, "Times New Roman");
  std::vector<msw::test::Run> charRuns = {Run::props(256, fontProps(0, 24))};
  // The sizes alternate, so each run differs from the one before it and its start must show as a
  // FONT line. The first run has 24, the one at index 0 has 20, the next 24 again.
  for (size_t i = 0; i < std::size(runs); ++i) {
    charRuns.push_back(
        Run::props(256 + runs[i], fontProps(0, i % 2 ? 24 : 20)));
  }
  doc.charPage(charRuns);
  ReaderHarness h(doc);
  ASSERT_EQ(h.init(), 1);

  std::string expected = "FONT 0 12\nCOLOR 0x000000\n";
  std::string pending;
  size_t nextRun = 0;
  // A simple byte-by-byte model of the loop builds the expected trace. It flushes pending text
  // before a token and skips the flush when nothing is pending, as the loop writes no empty TEXT.
  for (int i = 0; i < 3072; ++i) {
    // The run start is handled before the byte itself, so at 33 and 3071 the FONT line comes
    // before the TAB.
    if (nextRun < std::size(runs) && runs[nextRun] == i) {
      if (!pending.empty()) expected += textLine(pending);
      pending.clear();
      expected += nextRun % 2 ? "FONT 0 12\n" : "FONT 0 10\n";
      ++nextRun;
    }
    if (text[i] == '\t') {
      if (!pending.empty()) expected += textLine(pending);
      pending.clear();
      expected += "TAB 0\n";
    } else {
      pending += text[i];
    }
  }
  // With the present positions the last byte is a tab and nothing is pending here. The flush
  // matters once the tables change.
  if (!pending.empty()) expected += textLine(pending);
  EXPECT_EQ(afterLayout(h.fill().trace), expected);
}

TEST(TextLoop, NullContextFails) {
  uint8_t out[16];
  int32_t bytes = kUntouchedBytes;
  int32_t percent = kUntouchedPercent;
  // A null context is refused before either output is written, so both keep the values set above.
  EXPECT_EQ(mswFillBuffer(nullptr, out, &bytes, &percent, 0), 0);
  EXPECT_EQ(bytes, kUntouchedBytes);
  EXPECT_EQ(percent, kUntouchedPercent);
}

}  // namespace
}  // namespace msw::test
