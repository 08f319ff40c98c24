// Switching between the main text and a header or footer stream: the entry
// points' argument checks, the stretch of the main text read on its own, and
// the main text carrying on where it left off.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/memory_container.h"
#include "support/reader_harness.h"

namespace msw::test {
namespace {

std::vector<uint8_t> plain12() { return {0x00, 0, 0, 0, 24}; }
std::vector<uint8_t> bold12() { return {0x01, 0, 0, 0, 24}; }

// Text bytes for [from, to): letters in lines of 64 bytes ending in 13 10.
std::string filler(uint32_t from, uint32_t to) {
  std::string s;
  for (uint32_t fc = from; fc < to; ++fc) {
    const uint32_t col = (fc - 256) % 64;
    s += col == 62 ? '\r' : col == 63 ? '\n' : static_cast<char>('a' + fc % 26);
  }
  return s;
}

// An FE04 document of 6744 text bytes (three chunks) with a footer stretch at
// 1500 and a header stretch at 3310, both inside the first chunk. The header
// ends just before the last character run of its page (3320), so the main
// text stands on the next character page when the first chunk is done, with
// bold switched on and the paragraph snapshot still to be used at 4000.
DocBuilder longDocument() {
  std::string text = filler(256, 1498) + "\r\nFTR\r\n" + filler(1505, 3308) +
                     "\r\nHDR text\r\n" + filler(3320, 6999) + "\r";
  DocBuilder d(Variant::fe04);
  d.text(text)
      .footerInText(1500, 0)
      .headerInText(3310, 0)
      .charPage({Run::props(256, plain12()), Run::props(1000, bold12()),
                 Run::props(3310, {0x02, 0, 0, 0, 20}),
                 Run::props(3320, bold12())})
      .charPage({Run::props(4000, plain12()),
                 Run::props(5000, {0x03, 0, 0, 0, 24}),
                 Run::props(6000, plain12())})
      .paraPage(
          {Run::codes(256, {22, 0x10, 0}), Run::codes(2000, {18, 100, 0})})
      .paraPage({Run::codes(2500, {18, 200, 0}),
                 Run::codes(3310, {15, 5, 0, 1, 0xA0, 0x05, 0x08, 21, 1, 0}),
                 Run::codes(4000, {18, 100, 0}),
                 Run::codes(6500, {22, 0x20, 0})})
      .headerBlock("block &p");
  return d;
}

// The header stretch read on its own: its paragraph run (tab stop, flag) and
// its character run (size 10, attribute 2) compared with empty values, not
// with the runs before them (formatA 200 would otherwise write PARA_FORMAT).
const char kHeaderStretch[] =
    "TAB_STOPS 0@1440\n"
    "PARA_FLAG 2\n"
    "FONT -1 10\n"
    "ATTR +2\n"
    "TEXT \"HDR text\"\n"
    "PARA_END\n";

// Everything of the main-text conversion that a stream switch must put back.
std::string mainState(const ReaderContext& c) {
  std::ostringstream s;
  const TextState& t = c.text;
  const BinTableState& b = c.bins;
  const CharRun& cs = c.charFormat.charSnapshot;
  const ParaRun& ps = c.paraFormat.paraSnapshot;
  s << "text " << t.readFc << ' ' << t.remainingLength << ' ' << t.consumedBytes
    << ' ' << t.currentFc << ' ' << t.streamLength << ' ' << t.chunkUsed << ' '
    << t.chunkPos << " capture " << t.capturingHeader << t.capturingFooter
    << "\nchar run " << b.chars.runIndex << '/' << b.chars.runCount
    << " cursor " << b.chars.pageCursor << "\npara run " << b.paras.runIndex
    << '/' << b.paras.runCount << " cursor " << b.paras.pageCursor
    << "\nchar snapshot " << cs.startFc << ' ' << cs.fontNumber << ' '
    << cs.fontSize << ' ' << cs.colour << ' ' << cs.attr1 << cs.attr2
    << cs.attr8 << cs.attr4 << " use " << c.charFormat.charUseSnapshot
    << "\npara snapshot " << ps.startFc << ' ' << ps.formatA << ' '
    << ps.formatB << ' ' << ps.formatC << ' ' << int{ps.formatByte} << ' '
    << int{ps.paraFlag} << ' ' << ps.spacingA << ' ' << ps.spacingB << ' '
    << ps.tabCount << " use " << c.paraFormat.paraUseSnapshot << "\nattributes "
    << c.charFormat.attrState1 << c.charFormat.attrState2
    << c.charFormat.attrState8 << c.charFormat.attrState4 << "\nfirstFill "
    << c.structure.firstFill << '\n';
  return s.str();
}

// The trace of the whole main text when `interrupt` runs after the first
// `fillsBefore` main-text fills; the harness is kept for further checks.
std::string mainTraceAround(
    ReaderHarness& h, int fillsBefore,
    const std::function<void(ReaderHarness&)>& interrupt) {
  EXPECT_EQ(h.init(), 1);
  std::string out;
  for (int i = 0; i < fillsBefore; ++i) {
    FillResult r = h.fill();
    EXPECT_EQ(r.result, 1);
    out += r.trace;
  }
  const std::string before = mainState(h.context());
  interrupt(h);
  EXPECT_EQ(h.context().mode.inTextStream, 0);
  EXPECT_EQ(h.context().mode.blockMode, 0);
  EXPECT_EQ(mainState(h.context()), before);
  FillRun rest = h.fillToEnd(20);
  EXPECT_TRUE(rest.reachedEnd);
  return out + rest.trace;
}

std::string referenceTrace(const DocBuilder& doc) {
  ReaderHarness h(doc);
  return mainTraceAround(h, 0, [](ReaderHarness&) {});
}

std::string readStream(ReaderHarness& h, int which, int mode) {
  EXPECT_EQ(h.openStream(which, mode), 1);
  FillRun run = h.fillToEnd(20);
  EXPECT_TRUE(run.reachedEnd);
  return run.trace;
}

TEST(StreamSwitch, OtherWhichValuesAndNullContexts) {
  EXPECT_EQ(mswOpenStream(nullptr, 2, 1), 1);
  EXPECT_EQ(mswOpenStream(nullptr, -1, 2), 1);
  EXPECT_EQ(mswOpenStream(nullptr, 0, 1), 0);
  EXPECT_EQ(mswOpenStream(nullptr, 1, 2), 0);
  EXPECT_EQ(mswCloseStream(nullptr, 2), 0);
  EXPECT_EQ(mswCloseStream(nullptr, 0), 0);

  ReaderHarness h(longDocument());
  ASSERT_EQ(h.init(), 1);
  ASSERT_EQ(h.fill().result, 1);
  std::vector<uint8_t> before(sizeof(ReaderContext));
  std::memcpy(before.data(), h.ctx(), before.size());
  auto unchanged = [&] {
    return std::memcmp(before.data(), h.ctx(), before.size()) == 0;
  };
  h.container().clearCalls();
  EXPECT_EQ(h.openStream(2, 1), 1);
  EXPECT_EQ(h.openStream(-1, 2), 1);
  EXPECT_TRUE(unchanged());
  // A close with nothing open changes nothing either.
  EXPECT_EQ(h.closeStream(2), 1);
  EXPECT_EQ(h.closeStream(0), 1);
  EXPECT_EQ(h.closeStream(1), 1);
  EXPECT_TRUE(unchanged());
  EXPECT_EQ(h.container().callsText(), "");

  // which 2 leaves an open stream open.
  ASSERT_EQ(h.openStream(0, 1), 1);
  EXPECT_EQ(h.closeStream(2), 1);
  EXPECT_EQ(h.context().mode.blockMode, 1);
}

TEST(StreamSwitch, HeaderReadInTheMiddleLeavesTheMainTextAsItWas) {
  const DocBuilder doc = longDocument();
  const std::string reference = referenceTrace(doc);
  ReaderHarness h(doc);
  const std::string interrupted = mainTraceAround(h, 1, [](ReaderHarness& r) {
    EXPECT_EQ(readStream(r, 0, 2), kHeaderStretch);
    // Opened with the header's number, closed with the footer's.
    EXPECT_EQ(r.closeStream(1), 1);
  });
  EXPECT_EQ(interrupted, reference);
}

TEST(StreamSwitch, InTextStreamCrossesPropertyPages) {
  // The header stretch 262..269 holds the last run of the first page of each
  // kind; the stretch loads the second pages as the main text does.
  DocBuilder d(Variant::fe04);
  d.text("Body\r\nABCDEF\r\nMore\r")
      .headerInText(262, 0)
      .charPage({Run::props(256, plain12()), Run::props(262, bold12()),
                 Run::props(264, {0x02, 0, 0, 0, 24})})
      .charPage(
          {Run::props(266, {0x04, 0, 0, 0, 24}), Run::props(270, plain12())})
      .paraPage({Run::none(256), Run::codes(262, {21, 1, 0})})
      .paraPage({Run::codes(266, {18, 100, 0})});
  ReaderHarness h(d);
  ASSERT_EQ(h.init(), 1);
  ASSERT_EQ(h.fill().percent, 100);
  EXPECT_EQ(readStream(h, 0, 2),
            "PARA_FLAG 2\n"
            "FONT -1 12\n"
            "ATTR +1\n"
            "TEXT \"AB\"\n"
            "ATTR -1\n"
            "ATTR +2\n"
            "TEXT \"CD\"\n"
            "PARA_FORMAT 100 0 0 0\n"
            "PARA_FLAG 0\n"
            "ATTR -2\n"
            "ATTR +8\n"
            "TEXT \"EF\"\n"
            "PARA_END\n");
  EXPECT_EQ(h.context().bins.chars.pageCursor, 2);
  EXPECT_EQ(h.context().bins.paras.pageCursor, 2);
  ASSERT_EQ(h.closeStream(0), 1);
}

TEST(StreamSwitch, StretchOpeningAPageComparesWithEmptyValues) {
  // The header's runs are the first of their pages, so their comparison base
  // is the snapshot: the main text's holds the same values (and bold is on),
  // the stream's must start empty.
  DocBuilder d(Variant::fe04);
  d.text("Body\r\nAB\r\nMore\r")
      .headerInText(262, 0)
      .charPage({Run::props(256, bold12())})
      .charPage({Run::props(262, bold12()), Run::props(270, plain12())})
      .paraPage({Run::codes(256, {18, 100, 0})})
      .paraPage({Run::codes(262, {18, 100, 0}), Run::codes(270, {18, 0, 0})});
  ReaderHarness h(d);
  ASSERT_EQ(h.init(), 1);
  ASSERT_EQ(h.fill().percent, 100);
  ASSERT_EQ(h.context().charFormat.charSnapshot.attr1, 1);
  ASSERT_EQ(h.context().paraFormat.paraSnapshot.formatA, 100);
  EXPECT_EQ(readStream(h, 0, 2),
            "PARA_FORMAT 100 0 0 0\n"
            "FONT -1 12\n"
            "ATTR +1\n"
            "TEXT \"AB\"\n"
            "PARA_END\n");
  ASSERT_EQ(h.closeStream(0), 1);
  EXPECT_EQ(h.context().charFormat.charSnapshot.attr1, 1);
}

// Red bold in font 1: every value of a character run that can differ.
std::vector<uint8_t> boldRed() { return {0x01, 0, 1, 0, 24, 0, 0, 0x06}; }

struct CoveringCase {
  const char* name;
  std::vector<Run> charRuns;
};

// A stretch that begins inside a run has not met that run's start: the run
// is written first, with the paragraph run around it (the first of the first
// page, so all its values), and the main text goes on byte for byte.
TEST(StreamSwitch, StretchStartingInsideARunGetsThatRunFirst) {
  const CoveringCase cases[] = {
      {"run_goes_on_after_the_stretch",
       {Run::props(256, plain12()), Run::props(262, boldRed()),
        Run::props(272, plain12())}},
      {"last_run_of_the_last_page",
       {Run::props(256, plain12()), Run::props(262, boldRed())}},
  };
  for (const CoveringCase& c : cases) {
    SCOPED_TRACE(c.name);
    // "Plain " 256, "Bold " 262, the header "HDR" 267 up to its 13 10.
    DocBuilder d(Variant::fe04);
    d.text("Plain Bold HDR\r\nTail\r")
        .headerInText(267, 0)
        .font(1, "Arial")
        .charPage(c.charRuns)
        .paraPage({Run::codes(256, {22, 0x10, 0})});
    const std::string reference = referenceTrace(d);
    ReaderHarness h(d);
    const std::string interrupted = mainTraceAround(h, 1, [](ReaderHarness& r) {
      EXPECT_EQ(readStream(r, 0, 2),
                "PARA_FORMAT 0 0 0 0\n"
                "PARA_SPACING 16 0\n"
                "PARA_FLAG 0\n"
                "FONT 0 12\n"
                "COLOR 0x0000FF\n"
                "ATTR +1\n"
                "TEXT \"HDR\"\n"
                "PARA_END\n");
      EXPECT_EQ(r.closeStream(0), 1);
    });
    EXPECT_EQ(interrupted, reference);
  }
}

struct FreshStartCase {
  const char* name;
  std::vector<uint8_t> paraCodes;
  std::vector<uint8_t> charProps;
  const char* stream;
};

// The stretch starts on the third run of each page, equal to the run before
// it: against empty values every value that is not zero goes out.
TEST(StreamSwitch, StretchOnALaterRunWritesEveryValueNotZero) {
  const FreshStartCase cases[] = {
      {"every_value",
       {18, 100, 0, 17, 50, 0, 20, 30, 0, 5, 1, 22, 16, 0, 23, 8, 0, 21, 1, 0},
       {0x07, 0, 1, 0x20, 20, 0, 0, 0x02},
       "PARA_FORMAT 100 50 30 2\n"
       "PARA_SPACING 16 8\n"
       "PARA_FLAG 2\n"
       "FONT 0 10\n"
       "COLOR 0xFF0000\n"
       "ATTR +4\n"
       "ATTR +1\n"
       "ATTR +2\n"
       "ATTR +8\n"
       "TEXT \"HDR\"\n"
       "PARA_END\n"},
      {"defaults_but_the_size",
       {24, 0},
       {0x00},
       "FONT -1 12\n"
       "TEXT \"HDR\"\n"
       "PARA_END\n"},
  };
  for (const FreshStartCase& c : cases) {
    SCOPED_TRACE(c.name);
    DocBuilder d(Variant::fe04);
    d.text("Body\r\nab\r\nHDR\r\nMore\r")
        .headerInText(266, 0)
        .font(1, "Arial")
        .charPage({Run::props(256, plain12()), Run::props(262, c.charProps),
                   Run::props(266, c.charProps), Run::props(271, plain12())})
        .paraPage({Run::codes(256, {22, 0x10, 0}), Run::codes(262, c.paraCodes),
                   Run::codes(266, c.paraCodes),
                   Run::codes(271, {22, 0x10, 0})});
    ReaderHarness h(d);
    ASSERT_EQ(h.init(), 1);
    ASSERT_EQ(h.fill().percent, 100);
    EXPECT_EQ(readStream(h, 0, 2), c.stream);
    ASSERT_EQ(h.closeStream(0), 1);
  }
}

// As the word processor writes its files: an empty header paragraph at 256,
// an empty footer paragraph at 258, both flagged, under one character run.
// The footer lies inside that run and starts on a paragraph run equal to the
// one before it; it still gets its font and its flag (the covering run goes
// out before the run starts of the first byte). Font 1 is the host's id 1.
TEST(StreamSwitch, EmptyHeaderAndFooterUnderOneRunBothGetTheirFormatting) {
  DocBuilder d(Variant::fe06);
  d.text("\r\n\r\nBody\r")
      .headerInText(256, 258)
      .footerInText(258, 260)
      .font(1, "Arial")
      .charPage({Run::props(256, {0x00, 0, 1, 0, 20})})
      .paraPage({Run::codes(256, {21, 1, 0}), Run::codes(258, {21, 1, 0}),
                 Run::codes(260, {21, 0, 0})});
  ReaderHarness h(d);
  ASSERT_EQ(h.init(), 1);
  ASSERT_EQ(h.fill().percent, 100);
  const char kStream[] =
      "PARA_FORMAT 0 0 0 0\nPARA_SPACING 0 0\nPARA_FLAG 2\nFONT 0 10\n"
      "COLOR 0x000000\nPARA_END\n";
  EXPECT_EQ(readStream(h, 0, 2), kStream);
  ASSERT_EQ(h.closeStream(0), 1);
  EXPECT_EQ(readStream(h, 1, 2),
            "FONT 0 10\nCOLOR 0x000000\nPARA_FLAG 2\nPARA_END\n");
  ASSERT_EQ(h.closeStream(1), 1);
}

DocBuilder withoutParagraphPages() {
  DocBuilder d(Variant::fe04);
  d.text("Body\r\nAB\r\nMore\r")
      .headerInText(262, 0)
      .charPage({Run::props(256, plain12()), Run::props(262, bold12())});
  return d;
}

TEST(StreamSwitch, NoParagraphPageIsEverRead) {
  ReaderHarness h(withoutParagraphPages());
  ASSERT_EQ(h.init(), 1);
  ASSERT_EQ(h.fill().percent, 100);
  const uint32_t charPage = withoutParagraphPages().placement().charPages[0];
  const std::string pageRead = "seek h1 " + std::to_string(charPage) +
                               " 0 -> " + std::to_string(charPage) +
                               "\nread h1 128 -> 128\n";
  h.container().clearCalls();
  ASSERT_EQ(h.openStream(0, 2), 1);
  EXPECT_EQ(h.container().callsText(), pageRead);
  EXPECT_EQ(h.context().bins.paras.pageCursor, 0);
  EXPECT_EQ(h.fill().trace, "FONT -1 12\nATTR +1\nTEXT \"AB\"\nPARA_END\n");
  h.container().clearCalls();
  ASSERT_EQ(h.closeStream(0), 1);
  EXPECT_EQ(h.container().callsText(), pageRead);
  EXPECT_EQ(h.context().bins.paras.pageCursor, 0);
}

struct MarkCase {
  const char* name;
  CaptureMark mark;
  int32_t charCursor;  // after the open
};

// A stretch the main text has not reached keeps an all-zero mark and a count
// of 0; page index 0 does not exist where a kind has no pages.
TEST(StreamSwitch, MarkOutsideThePageTablesLoadsNoPage) {
  const MarkCase cases[] = {
      {"never_reached", {0, 0, 0, 0}, 1},
      {"char_index_past_table", {0, 0, 0, 7}, 0},
      {"char_index_minus_one", {0, 0, -1, -1}, 0},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderHarness h(withoutParagraphPages());
    ASSERT_EQ(h.init(), 1);
    ASSERT_EQ(h.fill().percent, 100);
    const std::string before = mainState(h.context());
    h.context().structure.headerMark = c.mark;
    h.context().structure.headerCharCount = 0;
    h.container().clearCalls();
    ASSERT_EQ(h.openStream(0, 2), 1);
    EXPECT_EQ(h.context().bins.paras.pageCursor, 0);
    EXPECT_EQ(h.context().bins.chars.pageCursor, c.charCursor);
    EXPECT_EQ(h.container().callsOf(ContainerOp::read).size(),
              static_cast<size_t>(c.charCursor));
    FillResult r = h.fill();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.bytes, 0);
    EXPECT_EQ(r.percent, 100);
    ASSERT_EQ(h.closeStream(0), 1);
    EXPECT_EQ(mainState(h.context()), before);
  }
}

TEST(StreamSwitch, StreamOpenedBeforeTheFirstFill) {
  // Nothing of the main text has been set up yet; the stream is empty and
  // the main text still begins with its first-fill set-up.
  const DocBuilder doc = longDocument();
  const std::string reference = referenceTrace(doc);
  ReaderHarness h(doc);
  const std::string interrupted = mainTraceAround(h, 0, [](ReaderHarness& r) {
    ASSERT_EQ(r.openStream(0, 2), 1);
    FillResult f = r.fill();
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(f.bytes, 0);
    EXPECT_EQ(f.percent, 100);
    ASSERT_EQ(r.closeStream(0), 1);
  });
  EXPECT_EQ(interrupted, reference);
}

TEST(StreamSwitch, OpeningOverAnOpenStreamClosesItFirst) {
  const DocBuilder doc = longDocument();
  const std::string reference = referenceTrace(doc);
  {
    SCOPED_TRACE("block, then the header in the text");
    ReaderHarness h(doc);
    EXPECT_EQ(mainTraceAround(h, 1,
                              [](ReaderHarness& r) {
                                EXPECT_EQ(readStream(r, 0, 1),
                                          "TEXT \"block \"\nFIELD page\n");
                                EXPECT_EQ(readStream(r, 0, 2), kHeaderStretch);
                                EXPECT_EQ(r.closeStream(0), 1);
                              }),
              reference);
  }
  {
    // Saving the footer's position over the header's would lose the main
    // text.
    SCOPED_TRACE("header, then footer, both in the text");
    ReaderHarness h(doc);
    EXPECT_EQ(mainTraceAround(h, 1,
                              [](ReaderHarness& r) {
                                EXPECT_EQ(readStream(r, 0, 2), kHeaderStretch);
                                // It starts inside the runs at 256 and 1000.
                                EXPECT_EQ(readStream(r, 1, 2),
                                          "PARA_FORMAT 0 0 0 0\n"
                                          "PARA_SPACING 16 0\n"
                                          "PARA_FLAG 0\n"
                                          "FONT -1 12\n"
                                          "ATTR +1\n"
                                          "TEXT \"FTR\"\nPARA_END\n");
                                EXPECT_EQ(r.closeStream(1), 1);
                              }),
              reference);
  }
  {
    SCOPED_TRACE("the close of the open stream fails");
    ReaderHarness h(doc);
    EXPECT_EQ(mainTraceAround(h, 1,
                              [](ReaderHarness& r) {
                                EXPECT_EQ(readStream(r, 0, 2), kHeaderStretch);
                                r.container().failCall(ContainerOp::read, 1);
                                EXPECT_EQ(r.openStream(1, 1), 0);
                                EXPECT_EQ(r.context().mode.blockMode, 0);
                                EXPECT_EQ(r.context().mode.inTextStream, 1);
                                EXPECT_EQ(r.closeStream(0), 1);
                              }),
              reference);
  }
}

struct ReloadFault {
  const char* name;
  uint32_t failingRead;  // 1: the paragraph page, 2: the character page
};

const ReloadFault kReloadFaults[] = {{"paragraph_page", 1},
                                     {"character_page", 2}};

TEST(StreamSwitch, FailedPageLoadAtOpenIsUndoneByTheClose) {
  const DocBuilder doc = longDocument();
  const std::string reference = referenceTrace(doc);
  for (const ReloadFault& f : kReloadFaults) {
    SCOPED_TRACE(f.name);
    ReaderHarness h(doc);
    EXPECT_EQ(mainTraceAround(h, 1,
                              [&](ReaderHarness& r) {
                                r.container().failCall(ContainerOp::read,
                                                       f.failingRead);
                                EXPECT_EQ(r.openStream(0, 2), 0);
                                EXPECT_EQ(r.context().mode.inTextStream, 1);
                                EXPECT_EQ(r.closeStream(0), 1);
                              }),
              reference);
  }
}

TEST(StreamSwitch, FailedPageLoadAtCloseIsRetriedByTheNextClose) {
  const DocBuilder doc = longDocument();
  const std::string reference = referenceTrace(doc);
  for (const ReloadFault& f : kReloadFaults) {
    SCOPED_TRACE(f.name);
    ReaderHarness h(doc);
    EXPECT_EQ(mainTraceAround(h, 1,
                              [&](ReaderHarness& r) {
                                EXPECT_EQ(readStream(r, 0, 2), kHeaderStretch);
                                r.container().failCall(ContainerOp::read,
                                                       f.failingRead);
                                EXPECT_EQ(r.closeStream(0), 0);
                                EXPECT_EQ(r.context().mode.inTextStream, 1);
                                EXPECT_EQ(r.closeStream(0), 1);
                              }),
              reference);
  }
}

}  // namespace
}  // namespace msw::test
