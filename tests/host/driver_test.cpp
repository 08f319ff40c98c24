// The document driver against a scripted reader: decoder state across fills
// and streams, the stall guard, which header and footer streams it opens,
// objects read between fills, and what it makes of a misbehaving reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/archive/conversion.h"
#include "host/tokens/document_driver.h"
#include "scripted_reader.h"

namespace msw::test {
namespace {

using host::DriverOptions;
using host::DriverResult;
using host::Failure;

// The reader reaches the script through the pointer set in SetUp, so a test with several cases
// assigns a fresh Script to this member instead of making another: the address stays good.
// TearDown clears the pointer before the member goes away.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { setScript(&script); }
  void TearDown() override { setScript(nullptr); }

  // One sink serves each call in a test, and its recording grows from call to call; a loop that
  // inspects the recording per case has to reset it first.
  DriverResult run(DriverOptions options = {}) {
    host::ReaderPlugin plugin = scriptedPlugin();
    host::DocumentSource source;
    source.inMemory = true;
    // The same 4096 bytes are also the limit for object data, and the zeros are what the probe
    // sees after a refusal.
    source.memory.assign(4096, 0);  // sizes the stall guard: 80 fills
    return host::convertDocument(plugin, source, sink, options);
  }

  Script script;
  RecordingSink sink;
};

// tkLayout(2, -1) announces header 2 and no footer, so "header:2" is read once the main text has
// reached 100. The section opened in the first fill has to stay open through the second fill and
// the change of stream; otherwise the header's five bytes would be taken for another start form.
TEST_F(DriverTest, ColumnSectionStateCarriesAcrossFillsAndStreams) {
  // A start form with count 0 shares its first five bytes with the end
  // form; only the carried state tells the two apart.
  script.fills["main"] = {
      {cat({tkLayout(2, -1), tkColumns(0, 0, 0), tkText("a")}), 50},
      {cat({tkText("b")}), 100}};
  script.fills["header:2"] = {{cat({tkColumnsEnd(), tkText("h")}), 100}};
  DriverResult r = run();
  ASSERT_TRUE(r.ok()) << r.message;
  // The whole recording is compared, so a lost, added or reordered event fails as well. TEXT "b"
  // stands before [header] because the main text is finished before another stream is opened.
  EXPECT_EQ(sink.lines,
            "[main text]\n"
            "PAGE_LAYOUT 12240 15840 1800 1440 1800 1440 header=2 footer=-1\n"
            "COLUMNS 0 0 0\nTEXT \"a\"\nTEXT \"b\"\n"
            "[header]\nCOLUMNS_END\nTEXT \"h\"\n");
}

// Each case gives one stream a single empty fill that stays below 100. That one entry has to
// answer ten fill calls, so the guard is met by a reader that keeps succeeding without getting
// anywhere.
TEST_F(DriverTest, StalledStreamFailsInsteadOfHanging) {
  struct Case {
    const char* stalls;
    const char* message;
  };
  const Case cases[] = {
      {"main", "conversion stopped advancing at 7 percent"},
      {"header:1", "conversion of the header stopped advancing at 0 percent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stalls);
    script = Script{};
    sink = RecordingSink{};
    // Defaults for a run that finishes: the layout announces header 1, which ends after one empty
    // fill. The stalling stream's entry is then overwritten below; when that is "main", the layout
    // is gone too and no header is announced.
    script.fills["main"] = {{tkLayout(1, -1), 100}};
    script.fills["header:1"] = {{{}, 100}};
    script.fills[c.stalls] = {{{}, std::string(c.stalls) == "main" ? 7 : 0}};
    DriverOptions options;
    // An explicit limit replaces the 80 derived from the source size, which lets the count below
    // pin the guard to exactly ten fills.
    options.maxFillsPerStream = 10;
    // A header that fails otherwise leaves the document converted in part.
    options.headerFooterRequired = true;
    DriverResult r = run(options);
    EXPECT_EQ(r.failure, Failure::stall);
    EXPECT_EQ(r.message, c.message);
    // Counts log lines equal to the stalling stream's own, such as "fill header:1"; the one fill
    // of the main text before it is not counted.
    size_t fills = 0;
    for (const auto& line : script.log) {
      fills += line == std::string("fill ") + c.stalls;
    }
    EXPECT_EQ(fills, 10u);
  }
}

// The main text is whole, so the document converts in part: the failure
// becomes a warning, and a footer after a failed header is still read unless
// the header could not be closed (the main text would not be back).
TEST_F(DriverTest, AFailedHeaderOrFooterLeavesTheDocumentConvertedInPart) {
  // The members are the bytes, the percent, the result (0 fails the fill), a reported byte count
  // (-1 for no override) and whether to write past the buffer.
  const ScriptedFill failed{{}, 0, 0};
  // This fill succeeds and claims 100 percent; it is the decoder that rejects its one byte.
  const ScriptedFill garbage{{0xEE}, 100};
  const ScriptedFill overrun{tkText("x"), 100, 1, -1, true};
  struct Case {
    const char* name;
    const char* stream;  // the failing stream's script
    std::vector<ScriptedFill> fills;
    // These lists use the bare kind, "header", whereas fills are keyed by kind and number,
    // "header:1".
    std::vector<std::string> refuseOpen, refuseClose;
    bool required;
    // A document converted in part still counts as ok(), so this one flag is compared with both
    // r.ok() and r.partial.
    bool partial;  // else a failure
    // Null where the exact text is not pinned; the check then looks for the general wording
    // instead.
    const char* reason;
    // Whether footer text reached the sink. It is true even for the footer that fails, since its
    // first fill, up to 60 percent, was already delivered.
    bool footerRead;
  };
  // Two headers with bad output end differently: undecodable bytes cost just the header, while a
  // write past the buffer fails the whole document although the header was not required. In the
  // footer case the failing fill is scripted with 0 percent, yet the message says 60, the last
  // percent that a good fill reported.
  const Case cases[] = {
      {"header fill",
       "header:1",
       {failed},
       {},
       {},
       false,
       true,
       "conversion of the header failed at 0 percent",
       true},
      {"header open",
       "header:1",
       {{tkText("h"), 100}},
       {"header"},
       {},
       false,
       true,
       "the header could not be opened",
       true},
      {"header close",
       "header:1",
       {{tkText("h"), 100}},
       {},
       {"header"},
       false,
       true,
       "the header could not be closed",
       false},
      {"footer stops at 60",
       "footer:1",
       {{tkText("foot"), 60}, failed},
       {},
       {},
       false,
       true,
       "conversion of the footer failed at 60 percent",
       true},
      {"header malformed",
       "header:1",
       {garbage},
       {},
       {},
       false,
       true,
       nullptr,
       true},
      {"header overruns its buffer",
       "header:1",
       {overrun},
       {},
       {},
       false,
       false,
       "the reader wrote past the end of the fill buffer",
       false},
      {"header asked for by itself",
       "header:1",
       {failed},
       {},
       {},
       true,
       false,
       "conversion of the header failed at 0 percent",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = Script{};
    // Without this reset the "foot" or "body" of an earlier case would satisfy the searches below.
    sink = RecordingSink{};
    script.fills["main"] = {{cat({tkLayout(1, 1), tkText("body")}), 100}};
    script.fills["header:1"] = {{tkText("h"), 100}};
    script.fills["footer:1"] = {{tkText("foot"), 100}};
    // Replaces one of the three sound scripts above, so a case differs from a good document in
    // that stream alone, or in a refused open or close.
    script.fills[c.stream] = c.fills;
    script.refuseOpen = c.refuseOpen;
    script.refuseClose = c.refuseClose;
    DriverOptions options;
    options.headerFooterRequired = c.required;
    DriverResult r = run(options);
    EXPECT_EQ(r.ok(), c.partial) << r.message;
    EXPECT_EQ(r.partial, c.partial);
    const std::string& why = c.partial ? r.partialReason : r.message;
    if (c.reason != nullptr) {
      EXPECT_EQ(why, c.reason);
    } else {
      EXPECT_NE(why.find("conversion of the header failed"), std::string::npos)
          << why;
    }
    if (c.partial) {
      // ASSERT, because back() on an empty vector is undefined. The rfind from position 0 below is
      // a prefix test: the message must begin with these words.
      ASSERT_FALSE(r.warnings.empty());
      EXPECT_EQ(r.warnings.back().rfind("converted in part: ", 0), 0u);
    }
    // Holds for the failing cases too, as the main text has gone to the sink before the header is
    // opened.
    EXPECT_NE(sink.lines.find("TEXT \"body\""), std::string::npos);
    EXPECT_EQ(sink.lines.find("TEXT \"foot\"") != std::string::npos,
              c.footerRead);
  }
}

TEST_F(DriverTest, OpensTheStreamsTheMainTextAnnounces) {
  struct Case {
    const char* name;
    std::vector<uint8_t> main;
    std::vector<std::string> opens;
  };
  // Anchor 0 stands for a header and 1 for a footer; without a mode in the layout, either one
  // leads to stream 2. In the last case the first layout announces both streams and the second
  // withdraws them, so the choice has to wait until the main text has ended.
  const Case cases[] = {
      {"block header", tkLayout(1, -1), {"open header 1"}},
      {"both in the text", tkLayout(2, 2), {"open header 2", "open footer 2"}},
      {"nothing announced", tkLayout(-1, -1), {}},
      {"header anchor without a mode",
       cat({tkLayout(-1, -1), tkAnchor(0)}),
       {"open header 2"}},
      {"footer anchor without a mode",
       cat({tkLayout(-1, -1), tkAnchor(1)}),
       {"open footer 2"}},
      {"the last layout counts", cat({tkLayout(1, 1), tkLayout(-1, -1)}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = Script{};
    script.fills["main"] = {{c.main, 100}};
    // All four streams get a script, so one opened by mistake shows up in the list of opens
    // instead of failing for want of fills.
    for (const char* s : {"header:1", "header:2", "footer:1", "footer:2"}) {
      script.fills[s] = {{tkText("x"), 40}, {tkText("y"), 100}};
    }
    DriverResult r = run();
    ASSERT_TRUE(r.ok()) << r.message;
    std::vector<std::string> opens;
    for (size_t i = 0; i < script.log.size(); ++i) {
      const std::string& line = script.log[i];
      if (line.rfind("open ", 0) != 0) continue;
      opens.push_back(line);
      // Read to 100 (two fills) and closed.
      std::string which = line.substr(5, 6);
      // With the open at index i, the two fills are at i + 1 and i + 2 and the close at i + 3, so
      // the log needs at least i + 4 entries before it is indexed. "header" and "footer" are both
      // six letters long, which is why one substr serves both.
      ASSERT_GE(script.log.size(), i + 4);
      EXPECT_EQ(script.log[i + 3], "close " + which);
    }
    EXPECT_EQ(opens, c.opens);
  }
}

// The layout announces header 2 and footer 2, but the options decline the header. Comparing the
// entire log shows that the header is neither opened nor filled, and that skipping it does not
// cost the footer.
TEST_F(DriverTest, UnwantedStreamsAreNotOpened) {
  script.fills["main"] = {{tkLayout(2, 2), 100}};
  script.fills["footer:2"] = {{tkText("f"), 100}};
  DriverOptions options;
  options.readHeader = false;
  ASSERT_TRUE(run(options).ok());
  EXPECT_EQ(script.log,
            (std::vector<std::string>{"fill main", "open footer 2",
                                      "fill footer:2", "close footer"}));
}

TEST_F(DriverTest, ObjectsAreReadBetweenFillsAndExtractedByNumber) {
  script.objectData = {'B', 'M', 1, 2, 3};
  script.fills["main"] = {{cat({tkText("a"), tkObject("12", 5, 7)}), 50},
                          {tkText("b"), 100}};
  // The process id keeps test runs at the same time apart; remove_all clears what an earlier
  // process with the same id may have left.
  auto dir = std::filesystem::temp_directory_path() /
             ("msw_driver_objects_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  DriverOptions options;
  options.readObjects = true;
  options.extractDirectory = dir.string();
  DriverResult r = run(options);
  ASSERT_TRUE(r.ok()) << r.message;
  // The object named in the first fill is opened, read and closed before the reader is asked for
  // the second one.
  EXPECT_EQ(script.log, (std::vector<std::string>{
                            "fill main", "object open 12", "object read",
                            "object read", "object close", "fill main"}));
  ASSERT_EQ(sink.objects.size(), 1u);
  EXPECT_TRUE(sink.objects[0].read);
  EXPECT_EQ(sink.objects[0].data, script.objectData);
  std::ifstream file(dir / "object-12.bin", std::ios::binary);
  std::vector<uint8_t> written((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
  EXPECT_EQ(written, script.objectData);
  std::filesystem::remove_all(dir);
}

// The objects of a document are distinct bytes of it, so together they are
// no larger than the document; a table that points every anchor at the same
// big stretch must not multiply the host's memory. A name said twice is
// extracted once, not overwritten.
TEST_F(DriverTest, ObjectsTogetherAreBoundedByTheDocumentAndNamedOnce) {
  script.objectData.assign(1500, 'x');  // the source is 4096 bytes
  script.fills["main"] = {{cat({tkObject("0", 0, 0), tkObject("0", 0, 0),
                                tkObject("1", 0, 0), tkObject("2", 0, 0)}),
                           100}};
  auto dir = std::filesystem::temp_directory_path() /
             ("msw_driver_budget_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  DriverOptions options;
  options.readObjects = true;
  options.extractDirectory = dir.string();
  DriverResult r = run(options);
  ASSERT_TRUE(r.ok()) << r.message;
  ASSERT_EQ(sink.objects.size(), 4u);
  EXPECT_TRUE(sink.objects[0].read);
  EXPECT_TRUE(sink.objects[1].read);
  EXPECT_FALSE(sink.objects[2].read);
  EXPECT_FALSE(sink.objects[3].read);
  EXPECT_TRUE(sink.objects[3].data.empty());
  EXPECT_EQ(sink.objects[0].extractedPath, (dir / "object-0.bin").string());
  EXPECT_EQ(sink.objects[1].extractedPath, "");
  std::vector<std::string> files;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    files.push_back(e.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"object-0.bin"});
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                "object 0 named twice: only the first is extracted",
                "converted in part: object 1 could not be read: the "
                "objects claim more data than the document holds",
                "converted in part: object 2 could not be read: the "
                "objects claim more data than the document holds"}));
  // An object the output cannot show makes the result partial.
  EXPECT_TRUE(r.partial);
  EXPECT_EQ(r.partialReason,
            "object 1 could not be read: the objects claim more data than "
            "the document holds; object 2 could not be read: the objects "
            "claim more data than the document holds");
  std::filesystem::remove_all(dir);
}

TEST_F(DriverTest, ObjectNamesBecomeNumbersOnlyWhenPlainDigits) {
  struct Case {
    std::string name;
    long number;
  };
  // Extraction names its file after the number, object-12.bin for "12", so a name such as "../1"
  // has to give -1. Ten digits are refused even where the value would fit in a long.
  const Case cases[] = {{"0", 0},   {"12", 12},   {"", -1},
                        {"1a", -1}, {"../1", -1}, {"1234567890", -1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.name.begin(), c.name.end());
    EXPECT_EQ(host::objectNumber(bytes), c.number) << c.name;
  }
}

TEST_F(DriverTest, MisbehavingReaderIsReportedNotTrusted) {
  struct Case {
    const char* name;
    ScriptedFill second;
    Failure failure;
    const char* message;
  };
  // The last case claims nine bytes of text and supplies one. Its message counts bytes from 0 and
  // fills from 1, so the bad token at the start of the second fill is at byte 0 of fill 2.
  const Case cases[] = {
      {"fill fails",
       {{}, 100, 0},
       Failure::fill,
       "conversion failed at 40 percent"},
      {"percent past 100",
       {{}, 101},
       Failure::malformed,
       "the reader reported an impossible fill (0 bytes, 101 percent)"},
      {"byte count past the bound",
       {{}, 100, 1, static_cast<int32_t>(MSW_MAX_FILL_BYTES) + 1},
       Failure::malformed,
       nullptr},
      {"writes past the buffer",
       {{}, 100, 1, -1, true},
       Failure::malformed,
       "the reader wrote past the end of the fill buffer"},
      {"token runs past its fill",
       {{0x00, 9, 0, 0, 0, 'a'}, 100},
       Failure::malformed,
       "conversion failed at 40 percent: the reader wrote a token cut short "
       "by the end of its fill at byte 0 of fill 2 of the main text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = Script{};
    // The first fill is good and sets 40 percent. Failures in the second are reported at 40,
    // whatever percent the bad fill itself carries.
    script.fills["main"] = {{tkText("a"), 40}, c.second};
    DriverResult r = run();
    EXPECT_EQ(r.failure, c.failure);
    if (c.message != nullptr) {
      EXPECT_EQ(r.message, c.message);
    }
    // A run that breaks off must still have had its reader memory given back.
    EXPECT_EQ(r.leakedBlocks, 0u);
  }
}

TEST_F(DriverTest, OneFillBufferServesDocumentAfterDocumentAcrossAnOverrun) {
  // A worker's buffer outlives each document: the guard an overrun broke
  // must be whole again for the next one, and still catch the one after.
  host::ReaderPlugin plugin = scriptedPlugin();
  host::DocumentSource source;
  source.inMemory = true;
  source.memory.assign(4096, 0);
  // Made outside the loop and passed to each conversion; with a buffer per document there would be
  // no broken guard to carry over.
  host::FillBuffer buffer;
  const bool overruns[] = {true, false, true, false};
  for (bool overrun : overruns) {
    SCOPED_TRACE(overrun ? "overrun" : "sound");
    script = Script{};
    script.fills["main"] = {{tkText("a"), 40}, {{}, 100, 1, -1, overrun}};
    RecordingSink each;
    DriverResult r = host::convertDocument(plugin, source, each, {}, buffer);
    EXPECT_EQ(r.ok(), !overrun) << r.message;
    // Expected after the overruns too: the driver has to report the damage and restore the guard
    // before it returns.
    EXPECT_EQ(buffer.guardIntact(), true);
  }
}

TEST_F(DriverTest, RefusedDocumentIsExplainedByProbingTheFile) {
  script.refuse = true;
  DriverResult r = run();
  EXPECT_EQ(r.failure, Failure::refused);
  // The source is 4096 zero bytes.
  EXPECT_EQ(r.message,
            "not a compound file (a Works document is an OLE compound file)");

  // A file past what a compound file can address is said to be too large,
  // not damaged; a sparse file costs no disk.
  auto big = std::filesystem::temp_directory_path() /
             ("msw_driver_big_" + std::to_string(::getpid()) + ".wps");
  {
    // The inner block closes the stream, so the signature is on disk before the file is resized by
    // name.
    std::ofstream out(big, std::ios::binary);
    const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0,
                                        0xA1, 0xB1, 0x1A, 0xE1};
    out.write(reinterpret_cast<const char*>(signature), 8);
  }
  std::error_code ec;
  // 512 bytes past 4 GiB, which in whole MiB is still the 4096 of the message. Where the file
  // system refuses such a size, ec is set and this half of the test is skipped.
  std::filesystem::resize_file(big, (uint64_t{1} << 32) + 512, ec);
  if (!ec) {
    host::ReaderPlugin plugin = scriptedPlugin();
    host::DocumentSource source;
    source.path = big.string();
    // script.refuse is still set, so this run also ends in the probe, this time of a file on disk.
    DriverResult huge = host::convertDocument(plugin, source, sink, {});
    EXPECT_EQ(huge.message,
              "too large (4096 MiB): a compound file of this kind holds at "
              "most 4 GiB");
  }
  std::filesystem::remove(big);
}

TEST_F(DriverTest, MemoryTheReaderLeavesOrFreesTwiceIsCountedAndReclaimed) {
  script.fills["main"] = {{tkText("a"), 100}};
  script.leakBlock = true;
  script.freeTwice = true;
  DriverResult r = run();
  // Neither fault spoils the text, so the conversion succeeds; the leaked block and the second
  // free each add one warning.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.leakedBlocks, 1u);
  EXPECT_EQ(r.badFrees, 1u);
  EXPECT_EQ(r.warnings.size(), 2u);
}

TEST_F(DriverTest, StopEndsTheDocumentAtTheFillItIsAskedAfter) {
  script.fills["main"] = {
      {tkText("a"), 30}, {tkText("b"), 60}, {tkText("c"), 100}};
  script.fills["header:2"] = {{tkText("h"), 100}};
  int asked = 0;
  DriverOptions options;
  options.stop = [&asked] { return ++asked == 2; };
  DriverResult r = run(options);
  EXPECT_EQ(r.failure, Failure::stopped);
  EXPECT_EQ(r.message, "conversion stopped at 60 percent");
  EXPECT_FALSE(r.partial);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(sink.lines, "[main text]\nTEXT \"a\"\nTEXT \"b\"\n");
  EXPECT_EQ(r.leakedBlocks, 0u);
}

}  // namespace
}  // namespace msw::test
