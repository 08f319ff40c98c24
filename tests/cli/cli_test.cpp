// mswconv as a user runs it: exit codes, batches of good and bad files, no
// partial outputs, standard input and output, parallel runs, objects.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "cli_harness.h"
#include "fixtures.h"

namespace msw::test {
namespace {

// The trailing space lets tests put the next argument straight behind it.
const std::string kDate = "--date 2000-01-02 ";
// Gives the path under the source directory, since run() changes into the scratch directory, where
// a bare example name would not be found.
std::string example(const char* name) {
  return quote((examplesDir() / name).string());
}

TEST(ExitCodeTest, UsageErrorsAreTwoFailuresOneSuccessZero) {
  Scratch s("exit");
  writeFile(s / "a.wps", simpleDocument("a"));
  writeFile(s / "file", std::string("x"));
  writeFile(s / "f\x1B[2J", std::string("x"));
  struct Case {
    std::string args;
    int status;
    std::string err;  // a piece of standard error
  };
  const Case cases[] = {
      {"--help", 0, ""},
      {"--version", 0, ""},
      {"a.wps", 0, ""},
      {"", 2, "no input files"},
      {"--frobnicate a.wps", 2, "unknown option '--frobnicate'"},
      {"-x a.wps", 2, "unknown option '-x'"},
      {"-t rtf a.wps", 2, "unknown format 'rtf'"},
#ifndef MSW_HAVE_PDF
      {"-t pdf a.wps", 2, "PDF output is not in this build"},
#endif
      {"-j 0 a.wps", 2, "-j needs a number"},
      {"-o", 2, "needs a value"},
      {"--stream header a.wps", 2, "raw format only"},
      {"-t raw --stream side a.wps", 2, "unknown stream 'side'"},
      {"--date 2000-13-01 a.wps", 2, "YYYY-MM-DD"},
      {"--encoding UTF-8 a.wps", 2, "not a single-byte"},
      {"- - ", 2, "only once"},
      {"-o file a.wps a.wps", 2, "must be a directory"},
      // Option values are shown like file names: controls become '?'.
      {"-t " + quote("\x1B[31mX") + " a.wps", 2, "unknown format '?[31mX'"},
      {"--encoding " + quote("\x1B]0;t\x07") + " a.wps", 2, "?]0;t?"},
      {"-o " + quote("f\x1B[2J") + " a.wps a.wps", 2,
       "-o f?[2J must be a directory"},
      {"missing.wps", 1, "mswconv: missing.wps: no such file"},
      // A name from a hostile archive does not drive the terminal.
      {quote("x\x1B]0;t\x07\xC2\x9B"
             "2J\x9B.wps"),
       1, "mswconv: x?]0;t??2J?.wps: no such file"},
      {"-o a.wps a.wps", 1, "the output would overwrite the document itself"},
      {"--reader /nonexistent/libmswreader.so a.wps", 1,
       "cannot load the reader plug-in"},
      // Not a usage error: the command was right, the file system said no.
      {"-o file/sub a.wps a.wps", 1, "cannot create the directory file/sub"},
  };
  for (const Case& c : cases) {
    RunResult r = s.run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << c.args;
    EXPECT_EQ(r.err.find("Try 'mswconv --help'") != std::string::npos,
              c.status == 2)
        << c.args;
  }
}

TEST(HelpTest, NamesEveryOptionAndThePlugInFileOfThisSystem) {
  Scratch s("help");
  RunResult r = s.run("--help");
  ASSERT_EQ(r.status, 0);
  for (const char* option :
       {"-t, --to", "-o, --output", "-j, --jobs", "-q, --quiet", "--headers",
        "--date", "--encoding", "--stream", "--extract-objects", "--reader",
        "-h, --help", "--version", "SOURCE_DATE_EPOCH", "libmswreader.so"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  // The help names the plug-in by its file name on this system, so the Windows form must not show
  // up beside libmswreader.so.
  EXPECT_EQ(r.out.find(".dll"), std::string::npos);
}

// A box of old disks holds many letter.wps: every one is converted, none
// overwrites another's output or an input, and the user is told which name
// each got.
TEST(OutputNamesTest, SameStemsGetNumberedNamesAndNoInputIsOverwritten) {
  Scratch s("names");
  fs::create_directories(s / "disk1");
  fs::create_directories(s / "disk2");
  fs::create_directories(s / "out");
  writeFile(s / "disk1" / "letter.wps", simpleDocument("first"));
  writeFile(s / "disk2" / "letter.wps", simpleDocument("second"));
  writeFile(s / "letter-2.wps", simpleDocument("third"));
  // An input that sits where another input's output would go.
  writeFile(s / "out" / "memo.txt", std::string("keep me"));
  writeFile(s / "memo.wps", simpleDocument("memo"));
  // disk1/letter.wps takes letter.txt. disk2/letter.wps cannot have it, and letter-2.txt belongs
  // to letter-2.wps, which comes later on the command line, so it ends up with letter-3.txt. Names
  // must therefore be settled with all inputs in view. memo.wps moves to memo-2.txt because
  // out/memo.txt is itself an input.
  RunResult r = s.run(
      "-o out disk1/letter.wps disk2/letter.wps letter-2.wps memo.wps "
      "out/memo.txt");
  EXPECT_EQ(r.status, 1);  // memo.txt is no document
  EXPECT_EQ(readFile(s / "out" / "memo.txt"), "keep me");
  EXPECT_EQ(readFile(s / "out" / "letter.txt"), "first\n");
  EXPECT_EQ(readFile(s / "out" / "letter-3.txt"), "second\n");
  EXPECT_EQ(readFile(s / "out" / "letter-2.txt"), "third\n");
  EXPECT_EQ(readFile(s / "out" / "memo-2.txt"), "memo\n");
  // Again over those outputs: one already there is replaced whole, and a
  // hard link of an input where its output would go is the input still.
  writeFile(s / "out" / "letter-2.txt", std::string("stale"));
  fs::create_hard_link(s / "memo.wps", s / "linked.wps");
  fs::create_hard_link(s / "memo.wps", s / "out" / "linked.txt");
  RunResult again = s.run("-o out letter-2.wps linked.wps");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(readFile(s / "out" / "letter-2.txt"), "third\n");
  // Both names are links to one file. Had the output been renamed into place, out/linked.txt would
  // be a new file and differ from memo.wps.
  EXPECT_EQ(readFile(s / "out" / "linked.txt"), readFile(s / "memo.wps"));
  EXPECT_NE(again.err.find("mswconv: linked.wps: the output would overwrite "
                           "the document itself\n"),
            std::string::npos)
      << again.err;
  for (const char* line :
       {"mswconv: disk2/letter.wps: warning: written as out/letter-3.txt "
        "(out/letter.txt is the output of disk1/letter.wps)\n",
        "mswconv: memo.wps: warning: written as out/memo-2.txt "
        "(out/memo.txt is an input)\n"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
  }
  // Objects of the two letters go to directories as distinct as the pages.
  auto pic = simpleContent("p ");
  // The object character in the text marks the place where the object stands; the object's data is
  // added separately through pic.objects.
  pic.body.run(std::string(1, tools::kObject), tools::CharFormat{})
      .endParagraph(tools::ParaFormat{});
  tools::ObjectContent object;
  object.ownStream = false;
  for (const char* disk : {"disk1", "disk2"}) {
    // Copies the five characters of the name without the closing zero, so each extracted file
    // tells which disk its document came from.
    object.data.assign(disk, disk + 5);
    pic.objects = {object};
    writeFile(s / disk / "pic.wps", tools::composeDocument(pic));
  }
  // With several inputs each document with objects gets a directory under parts named by its stem.
  // Both stems here are pic, so the second becomes pic-2 and the user is told.
  r = s.run(
      "-t text --extract-objects parts disk1/pic.wps disk2/pic.wps "
      "disk1/letter.wps");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "mswconv: disk2/pic.wps: warning: its objects go to parts/pic-2 "
            "(parts/pic is for disk1/pic.wps)\n");
  EXPECT_EQ(readFile(s / "parts" / "pic" / "object-0.bin"), "disk1");
  EXPECT_EQ(readFile(s / "parts" / "pic-2" / "object-0.bin"), "disk2");
  // A document without objects leaves no directory behind.
  EXPECT_FALSE(fs::exists(s / "parts" / "letter"));
  // With a single input the objects go straight into parts, without a directory per document. The
  // link is relative to the page: from pages/pic.html it has to climb one level to reach
  // parts/object-0.bin.
  r = s.run("-t html --extract-objects parts -o pages/ disk2/pic.wps");
  EXPECT_NE(
      readFile(s / "pages" / "pic.html").find("href=\"../parts/object-0.bin\""),
      std::string::npos);
}

// The look at each input and output is spread over the workers in chunks:
// the names still go in input order, the same at any number of jobs, with
// same stems far apart in the list.
TEST(OutputNamesTest, ManyInputsGetTheSameNamesAtAnyNumberOfJobs) {
  Scratch s("many_names");
  std::string args;
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    const std::string dir = "d" + std::to_string(i / 100);
    const std::string name = dir + "/n" + std::to_string(i % 100) + ".wps";
    fs::create_directories(s / dir);
    texts.push_back("input " + std::to_string(i));
    writeFile(s / name, simpleDocument(texts.back()));
    args += " " + name;
  }
  // Its own name is another one's second: that one takes the third.
  writeFile(s / "n7-2.wps", simpleDocument("late"));
  fs::create_directories(s / "out1");
  // An input where an output would go, given last.
  writeFile(s / "out1" / "n9.txt", std::string("keep me"));
  std::map<std::string, std::string> first;
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    fs::remove_all(s / "out");
    fs::create_directories(s / "out");
    fs::copy_file(s / "out1" / "n9.txt", s / "out" / "n9.txt");
    RunResult r = s.run(std::string("-q -j ") + jobs + " -o out" + args +
                        " n7-2.wps out/n9.txt");
    EXPECT_EQ(r.status, 1) << r.err;  // n9.txt is no document
    std::map<std::string, std::string> got;
    for (const std::string& name : s.files("out")) {
      got[name] = readFile(s / "out" / name);
    }
    EXPECT_EQ(got.size(), 302u);
    EXPECT_EQ(got["n5.txt"], texts[5] + "\n");
    EXPECT_EQ(got["n5-2.txt"], texts[105] + "\n");
    EXPECT_EQ(got["n5-3.txt"], texts[205] + "\n");
    EXPECT_EQ(got["n7-2.txt"], "late\n");
    EXPECT_EQ(got["n7-3.txt"], texts[107] + "\n");
    EXPECT_EQ(got["n7-4.txt"], texts[207] + "\n");
    EXPECT_EQ(got["n9.txt"], "keep me");
    EXPECT_EQ(got["n9-2.txt"], texts[9] + "\n");
    if (first.empty()) {
      first = got;
    } else {
      EXPECT_TRUE(got == first);
    }
  }
}

TEST(BatchTest, BadFilesAreNamedWithTheirReasonAndNeverStopTheGoodOnes) {
  Scratch s("batch");
  writeFile(s / "good1.wps", simpleDocument("first good one"));
  writeFile(s / "good2.wps", simpleDocument("second good one"));
  writeFile(s / "plain.wps", std::string("Dear John,\r\n"));
  writeFile(s / "empty.wps", std::string());
  // A well-formed compound file whose one stream is not the word-processor one, so it gets past
  // the container check and fails at the stream name.
  writeFile(s / "other.wps",
            cfb::writeCompoundFile({{"CONTENTS", {1, 2, 3, 4}}}));
  auto doc = simpleContent("text");
  // Overwrites the first two bytes of the stream. The value written comes back in the expected
  // message, which shows that the reason quotes what was found.
  writeFile(s / "magic.wps", patchedDocument(doc, [](std::vector<uint8_t>& m) {
              tools::putU16(m, 0, 0xFE07);
            }));
  // Moves the position at offset 94 to 0x00100000, which is 1,048,576, far beyond the end of this
  // small document.
  writeFile(s / "fonts.wps", patchedDocument(doc, [](std::vector<uint8_t>& m) {
              tools::putU32(m, 94, 0x00100000);
            }));
  // The header promises twice the text there is: the fills run into the
  // end of the stream part way.
  auto longContent = simpleContent(std::string(10000, 'x'));
  writeFile(s / "short.wps",
            patchedDocument(longContent, [](std::vector<uint8_t>& m) {
              // Reads the 32-bit little-endian value at offset 38, lowest byte first. Adding 10000
              // to it, the length of the text, makes the header claim twice as much text as was
              // written.
              uint32_t end = m[38] | m[39] << 8 | m[40] << 16 | m[41] << 24;
              tools::putU32(m, 38, end + 10000);
            }));
  // Nine inputs, with the good ones first and last, so the last is converted only if the seven
  // failures between them do not end the batch. That is where the count of 7 of 9 comes from.
  RunResult r = s.run(kDate +
                      "-j 3 -o out good1.wps plain.wps empty.wps other.wps "
                      "magic.wps fonts.wps short.wps missing.wps good2.wps");
  EXPECT_EQ(r.status, 1);
  const char* expected[] = {
      "mswconv: plain.wps: not a compound file (a Works document is an OLE "
      "compound file)",
      "mswconv: empty.wps: the file is empty",
      "mswconv: other.wps: no \"MN0\" stream: not a Works 3.0 or 4.0 "
      "word-processor document (documents of later Works versions are not "
      "supported)",
      "mswconv: magic.wps: not a Works 3.0 or 4.0 word-processor stream (its "
      "\"MN0\" stream begins with 0xFE07)",
      "mswconv: fonts.wps: damaged document: the font table lies past the end "
      "of the document",
      "mswconv: short.wps: conversion failed at 46 percent: the text runs "
      "past the end of the document",
      "mswconv: missing.wps: no such file",
      "mswconv: 7 of 9 files failed",
  };
  for (const char* line : expected) {
    // Each message must run to the end of its line, but its place among the others is left open,
    // as three jobs may finish in different orders.
    EXPECT_NE(r.err.find(std::string(line) + "\n"), std::string::npos)
        << line << "\n---\n"
        << r.err;
  }
  // Only whole outputs of the good files, and no temporary leftovers.
  EXPECT_EQ(s.files("out"),
            (std::vector<std::string>{"good1.txt", "good2.txt"}));
  EXPECT_EQ(readFile(s / "out" / "good1.txt"), "first good one\n");
  EXPECT_EQ(readFile(s / "out" / "good2.txt"), "second good one\n");
}

TEST(PartialOutputTest, AFailedConversionLeavesNoFile) {
  Scratch s("partial");
  // The text is long so that the failure comes in the middle of the conversion, when part of the
  // output has been produced, and not at the first look at the header.
  auto longContent = simpleContent(std::string(10000, 'x'));
  writeFile(s / "short.wps",
            patchedDocument(longContent, [](std::vector<uint8_t>& m) {
              uint32_t end = m[38] | m[39] << 8 | m[40] << 16 | m[41] << 24;
              tools::putU32(m, 38, end + 10000);
            }));
  writeFile(s / "old.html", std::string("the previous output"));
  RunResult r = s.run("-t html -o old.html short.wps");
  EXPECT_EQ(r.status, 1);
  // What was there stays; nothing half-written joins it.
  EXPECT_EQ(readFile(s / "old.html"), "the previous output");
  EXPECT_EQ(s.files(), (std::vector<std::string>{"old.html", "short.wps"}));
}

// Without nameless files the batch takes the path of systems that refuse
// them: short registered names and no new file once a signal has come.
const char* const kNamedTemporaries = "MSW_NAMED_TEMPORARIES=1";

TEST(PartialOutputTest, AnInterruptedBatchLeavesOnlyCompleteFiles) {
  Scratch s("interrupt");
  writeFile(s / "one.wps", simpleDocument("done before the interrupt"));
  // Every input below is a link to this one document, so this output is what each complete file
  // must contain.
  RunResult whole = s.run("one.wps");
  ASSERT_EQ(whole.status, 0) << whole.err;
  // Enough inputs that the signal lands while workers create and rename.
  constexpr int kInputs = 1500;
  std::vector<std::string> args = {"mswconv", "-q", "-j", "8", "-o", "out"};
  for (int i = 0; i < kInputs; ++i) {
    std::string name = "d" + std::to_string(i) + ".wps";
    // Hard links make the many inputs without copying data. The names all begin with d, which the
    // check for leftovers relies on.
    fs::create_hard_link(s / "one.wps", s / name);
    args.push_back(name);
  }
  std::vector<char*> argv;
  // The pointers refer to the strings inside args, so they are taken only once the list is
  // complete; a later push_back could move the strings and leave them dangling.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  struct Case {
    int signal;
    bool named;
  };
  const Case cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, false},
                        {SIGINT, true},  {SIGTERM, true},  {SIGTERM, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.named ? "named " : "nameless ") +
                 strsignal(c.signal));
    fs::remove_all(s / "out");
    // Started with fork and execv instead of run(), because the test needs the process id of
    // mswconv itself to signal it, with no shell in between.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child leaves with _exit so that it does not run the cleanup of the test program it was
      // copied from, such as exit handlers.
      if (chdir(s.dir().c_str()) != 0) _exit(100);
      if (c.named) setenv("MSW_NAMED_TEMPORARIES", "1", 1);
      execv(mswconv().c_str(), argv.data());
      // Reached only when execv fails, since on success the new program takes over the process.
      _exit(101);
    }
    // Signalled once the first outputs are in place, in the thick of it.
    size_t seen = 0;
    // Looks every 200 microseconds or so until 40 entries are there. The limit of 5000 rounds, at
    // least a second of waiting, keeps the test from hanging if they never come.
    for (int i = 0; i < 5000 && seen < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::error_code ec;
      seen = 0;
      // The directory may not exist yet, and it changes while it is read. With an error code both
      // end this round quietly, where the throwing form would end the test.
      for (fs::directory_iterator it(s / "out", ec), end; !ec && it != end;
           it.increment(ec)) {
        ++seen;
      }
    }
    kill(child, c.signal);
    int status = 0;
    waitpid(child, &status, 0);
    // Either end is accepted, death by the signal or an ordinary exit; what counts is the state of
    // the directory afterwards.
    ASSERT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));
    size_t complete = 0;
    for (auto& e : fs::directory_iterator(s / "out")) {
      std::string name = e.path().filename().string();
      // Outputs take the stem of their inputs and so begin with d. A name with another first
      // letter can only be a temporary that was not cleared away.
      ASSERT_EQ(name[0], 'd') << "left behind: " << name;
      // The name alone proves little: a file cut short by the signal would also be called d17.txt,
      // so the bytes are compared with the undisturbed run.
      ASSERT_EQ(readFile(e.path()), whole.out) << name;
      ++complete;
    }
    // Without this an empty directory would pass, and the loop above would have checked nothing.
    EXPECT_GT(complete, 0u);
  }
}

TEST(PartialOutputTest, LongInputNamesCanBeWritten) {
  Scratch s("longname");
  // 255 bytes with the ".html" that replaces ".wps".
  const std::string stem(250, 'n');
  writeFile(s / (stem + ".wps"), simpleDocument("long"));
  for (const char* environment : {"", kNamedTemporaries}) {
    SCOPED_TRACE(environment);
    // Starts each round without the output, so that the first run creates the file and the second
    // replaces it.
    fs::remove_all(s / "out");
    RunResult r = s.run("-t html -o out/ " + stem + ".wps", "", environment);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.files("out"), (std::vector<std::string>{stem + ".html"}));
    // Replacing an existing output takes another path.
    r = s.run("-t html -o out/ " + stem + ".wps", "", environment);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.files("out"), (std::vector<std::string>{stem + ".html"}));
  }
}

TEST(StreamsTest, StandardInputAndOutputGiveTheSameAsFiles) {
  Scratch s("stdio");
  // The three runs get the same date, so their outputs can be compared byte for byte.
  RunResult fromFile = s.run(kDate + example("letter.wps"));
  RunResult fromStdin =
      s.run(kDate + "-", (examplesDir() / "letter.wps").string());
  RunResult dashOut = s.run(kDate + "-o - " + example("letter.wps"));
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(fromStdin.out, fromFile.out);
  EXPECT_EQ(dashOut.out, fromFile.out);
  // Standard input has no file name, so the message has to call it by the dash the user typed.
  RunResult junk = s.run("-", (sourceDir() / "README.md").string());
  EXPECT_EQ(junk.status, 1);
  EXPECT_NE(junk.err.find("mswconv: -: not a compound file"), std::string::npos)
      << junk.err;
}

TEST(StreamsTest, ForeignStandardInputIsRefusedAtItsFirstBytes) {
  Scratch s("endless");
  writeFile(s / "a.wps", simpleDocument("still converted"));
  // Read whole, /dev/zero would be gigabytes before any check.
  RunResult r = s.run("- a.wps", "/dev/zero");
  EXPECT_EQ(r.status, 1);
  // Refusing standard input does not end the batch: the file after it still reaches standard
  // output, though the exit status reports the failure.
  EXPECT_EQ(r.out, "still converted\n");
  EXPECT_NE(r.err.find("mswconv: -: not a compound file"), std::string::npos)
      << r.err;
}

TEST(StreamsTest, HeldOutputsWaitInMemoryOrInNamelessScratchFiles) {
  Scratch s("spool");
  fs::create_directories(s / "tmp");
  // Small outputs are held in memory and need no scratch file at all.
  std::string small = "-j 4 ";
  std::string smallExpected;
  for (int i = 0; i < 6; ++i) {
    std::string name = "small" + std::to_string(i) + ".wps";
    // 2000 characters stay well below the 64 KiB limit. Each document has a letter of its own, so
    // swapped or mixed outputs would not match.
    std::string text = std::string(2000, static_cast<char>('a' + i));
    writeFile(s / name, simpleDocument(text));
    small += name + " ";
    smallExpected += text + "\n";
  }
  // TMPDIR names a directory that does not exist, so a scratch file could not be made there.
  // Success shows that none was needed.
  RunResult held = s.run(small, "", "TMPDIR=missing");
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(held.out, smallExpected);
  // Bigger ones go to scratch files past 64 KiB.
  std::string args = "-j 4 ";
  std::string expected;
  for (int i = 0; i < 6; ++i) {
    std::string name = "doc" + std::to_string(i) + ".wps";
    // 100,000 characters are more than 65,536, so an output that has to wait no longer fits in
    // memory and goes to a scratch file.
    std::string text = std::string(100000, static_cast<char>('a' + i));
    writeFile(s / name, simpleDocument(text));
    args += name + " ";
    expected += text + "\n";
  }
  for (const char* named : {"", kNamedTemporaries}) {
    SCOPED_TRACE(named);
    // TMPDIR is relative and resolves in the scratch directory, where run() starts the program.
    // The second round adds the variable that asks for named temporaries.
    RunResult r = s.run(args, "", "TMPDIR=tmp " + std::string(named));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    // Holds in both rounds: nameless files leave no entry behind, and named ones must have been
    // removed by the time the program ends.
    EXPECT_TRUE(fs::is_empty(s / "tmp"));
  }
  // Nowhere to hold them is a failure of each held input, not a hang.
  RunResult r = s.run(args, "", "TMPDIR=missing");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot make a temporary file in missing/"),
            std::string::npos)
      << r.err;
}

TEST(StreamsTest, AFullStandardOutputIsAFailure) {
  // /dev/full is a device on which every write fails as if the disk were full. Systems without it
  // skip the test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Scratch s("full");
  writeFile(s / "a.wps", simpleDocument("a"));
  writeFile(s / "b.wps", simpleDocument("b"));
  // Covers a single input, several in turn and several at once, since outputs may reach standard
  // output by different routes. In each case the failure must be reported for a.wps.
  for (const char* inputs : {"a.wps", "a.wps b.wps", "-j 2 a.wps b.wps"}) {
    SCOPED_TRACE(inputs);
    // Built by hand because run() sends standard output to a file of its own, and here it has to
    // go to the full device.
    std::string command = "cd " + quote(s.dir().string()) + " && " +
                          quote(mswconv()) + " " + inputs + " >/dev/full 2>" +
                          quote((s / "err").string());
    int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    std::string err = readFile(s / "err");
    EXPECT_NE(err.find("mswconv: a.wps: cannot write to standard output"),
              std::string::npos)
        << err;
  }
}

TEST(ParallelTest, ManyFilesAtOnceComeOutInInputOrder) {
  Scratch s("parallel");
  std::string args;
  std::string expected;
  for (int i = 0; i < 12; ++i) {
    std::string name = "doc" + std::to_string(i) + ".wps";
    std::string text = "document number " + std::to_string(i);
    writeFile(s / name, simpleDocument(text));
    // The expected text grows in the same order as the arguments, so both runs below are held to
    // command-line order, however the six jobs happen to finish.
    args += name + " ";
    expected += text + "\n";
  }
  RunResult sequential = s.run(args);
  RunResult parallel = s.run("-j 6 " + args);
  EXPECT_EQ(sequential.status, 0);
  EXPECT_EQ(parallel.status, 0);
  EXPECT_EQ(sequential.out, expected);
  EXPECT_EQ(parallel.out, expected);
  RunResult toDir = s.run("-j 6 -t html -o pages " + args);
  EXPECT_EQ(toDir.status, 0);
  // One page per input and nothing else, as the list would include temporaries too.
  EXPECT_EQ(s.files("pages").size(), 12u);
}

TEST(ObjectsTest, ExtractObjectsWritesEachObjectByItsNumber) {
  Scratch s("objects");
  RunResult r = s.run("--extract-objects objs -o page.html -t html " +
                      example("picture.wps"));
  ASSERT_EQ(r.status, 0) << r.err;
  // Named for what the data is.
  ASSERT_EQ(s.files("objs"), (std::vector<std::string>{"object-0.bmp"}));
  std::string bmp = readFile(s / "objs" / "object-0.bmp");
  // A bitmap begins with a 14-byte file header and, in its common form, a 40-byte information
  // header, together 54 bytes. The check also guards the reads by index below.
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // The file size stands at offset 2, lowest byte first. Three of its four bytes are enough for an
  // image below 16 MiB. The casts keep bytes above 0x7F from turning negative.
  uint32_t declared = static_cast<uint8_t>(bmp[2]) |
                      static_cast<uint8_t>(bmp[3]) << 8 |
                      static_cast<uint8_t>(bmp[4]) << 16;
  EXPECT_EQ(declared, bmp.size());
  // A recognisable image is shown inline.
  EXPECT_NE(readFile(s / "page.html")
                .find("<img class=\"object\" alt=\"object 0\" "
                      "src=\"data:image/bmp;base64,Qk"),
            std::string::npos);

  // An object that is no image is linked to its extracted file; with
  // several inputs each gets a directory of its own.
  auto doc = simpleContent("see ");
  doc.body.run(std::string(1, tools::kObject), tools::CharFormat{})
      .endParagraph(tools::ParaFormat{});
  tools::ObjectContent object;
  object.ownStream = false;
  object.data = {'n', 'o', 't', 'e', 's'};
  doc.objects.push_back(object);
  writeFile(s / "notes.wps", tools::composeDocument(doc));
  // Two inputs, so the objects go to parts/notes and parts/picture. The extensions differ because
  // one object is recognised as a bitmap and the other is plain bytes.
  r = s.run("-t html --extract-objects parts -o pages notes.wps " +
            example("picture.wps"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      s.files("parts"),
      (std::vector<std::string>{"notes/object-0.bin", "picture/object-0.bmp"}));
  EXPECT_EQ(readFile(s / "parts" / "notes" / "object-0.bin"), "notes");
  EXPECT_NE(
      readFile(s / "pages" / "notes.html")
          .find("<a class=\"object\" href=\"../parts/notes/object-0.bin\">"
                "[object 0]</a>"),
      std::string::npos);

  // A document whose own name is that of its first object keeps it.
  fs::copy_file(examplesDir() / "picture.wps", s / "object-0.bmp");
  r = s.run("-t html --extract-objects . -o page.html object-0.bmp");
  // The object left out costs only a warning. The page is still written, so the run counts as a
  // success.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "mswconv: object-0.bmp: warning: object 0 not extracted: "
            "./object-0.bmp is the document itself\n");
  EXPECT_EQ(readFile(s / "object-0.bmp"),
            readFile(examplesDir() / "picture.wps"));
}

// A document whose one object comes before a long text.
tools::DocumentContent documentWithObject(const std::string& after) {
  auto doc = simpleContent("see ");
  // The text given in after follows the object in the same run. When it is long and its end is
  // damaged, the converter meets the object well before it fails.
  doc.body.run(std::string(1, tools::kObject) + after, tools::CharFormat{})
      .endParagraph(tools::ParaFormat{});
  tools::ObjectContent object;
  object.ownStream = false;
  object.data = {'n', 'o', 't', 'e', 's'};
  doc.objects.push_back(object);
  return doc;
}

TEST(ObjectsTest, DottedStemsKeepObjectsInsideTheirDirectory) {
  Scratch s("dotted");
  fs::create_directories(s / "box");
  const std::vector<uint8_t> doc =
      tools::composeDocument(documentWithObject(""));
  // Stems "..", "." and the name itself.
  for (const char* name : {"...wps", "..wps", ".wps"}) writeFile(s / name, doc);
  RunResult r = s.run(
      "-t html --extract-objects box/parts -o box/pages ...wps ..wps .wps");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> objects = s.files("box/parts");
  ASSERT_EQ(objects.size(), 3u);
  std::set<std::string> folders;
  for (const std::string& path : objects) {
    fs::path p(path);
    EXPECT_EQ(p.filename(), "object-0.bin");
    folders.insert(p.parent_path().string());
  }
  EXPECT_EQ(folders.size(), 3u);
  // An empty folder name would mean an object lying directly in box/parts, where the objects of
  // different documents could overwrite each other.
  EXPECT_EQ(folders.count(""), 0u);
  // Counts from one level higher, so an object that slipped out of parts into box, or a stray file
  // there, would be noticed.
  EXPECT_EQ(s.files("box").size(), 6u);  // 3 pages and 3 objects
}

TEST(ObjectsTest, AFailedConversionKeepsNoObjects) {
  Scratch s("failobjects");
  // The object stands before the 10,000 characters and the header is changed to promise more text
  // than there is, so the failure comes after the object has been met.
  writeFile(s / "cut.wps",
            patchedDocument(documentWithObject(std::string(10000, 'x')),
                            [](std::vector<uint8_t>& m) {
                              uint32_t end = m[38] | m[39] << 8 | m[40] << 16 |
                                             m[41] << 24;
                              tools::putU32(m, 38, end + 10000);
                            }));
  writeFile(s / "good.wps", tools::composeDocument(documentWithObject("")));
  struct Case {
    std::string args;
    std::vector<std::string> objects;
  };
  // The failing document runs alone to a file, alone to standard output, and beside a good one
  // both ways. The good document must keep its object while those of its neighbour disappear.
  const Case cases[] = {
      {"-t html -o page.html cut.wps", {}},
      {"cut.wps", {}},
      {"-j 2 cut.wps good.wps", {"good/object-0.bin"}},
      {"-j 2 -o out cut.wps good.wps", {"good/object-0.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove_all(s / "parts");
    RunResult r = s.run("--extract-objects parts " + c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("mswconv: cut.wps:"), std::string::npos) << r.err;
    // With no objects kept the directory may be absent, and files() would throw on it, so a
    // missing directory counts as an empty list.
    EXPECT_EQ(
        fs::exists(s / "parts") ? s.files("parts") : std::vector<std::string>{},
        c.objects);
  }
  EXPECT_FALSE(fs::exists(s / "page.html"));
}

TEST(RawTest, TokenBytesNeverGoToATerminal) {
  Scratch s("rawtty");
  writeFile(s / "a.wps", simpleDocument("\x1B[2Jcleared"));
  // Standard output a terminal, as when the user forgets the pipe; the
  // terminal's output is collected in a file.
  fs::path seen = s / "terminal";
  // pty.spawn runs the program on a pseudo-terminal and copies what it prints to the redirected
  // output. The small script then exits with the program's own status, so the test can check it
  // through the shell.
  std::string command =
      "cd " + quote(s.dir().string()) +
      " && python3 -c 'import os, pty, sys; "
      "sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))' " +
      quote(mswconv()) + " -t raw a.wps </dev/null >" + quote(seen.string()) +
      " 2>&1";
  int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  // Counted as a usage error like the bad options: the command asks for something that is refused,
  // and the document is not at fault.
  EXPECT_EQ(WEXITSTATUS(raw), 2);
  std::string terminal = readFile(seen);
  EXPECT_NE(terminal.find("raw token bytes are not written to a terminal"),
            std::string::npos)
      << terminal;
  // The document's text begins with an escape sequence, so an escape byte here would mean that raw
  // output had reached the terminal.
  EXPECT_EQ(terminal.find('\x1B'), std::string::npos);
  // A pipe or a file still gets them.
  RunResult piped = s.run("-t raw a.wps");
  EXPECT_EQ(piped.status, 0);
  EXPECT_NE(piped.out.find("\x1B[2Jcleared"), std::string::npos);
}

TEST(RawTest, StreamsAreReadOnlyWhenTheMainTextAnnouncesThem) {
  Scratch s("raw");
  // Works 3.0 keeps its footer as a block: the raw footer is that block's
  // fills, the text and the page-number field.
  RunResult footer =
      s.run("-t raw --stream footer " + example("letter-works3.wps"));
  ASSERT_EQ(footer.status, 0) << footer.err;
  // The lengths are given because the strings contain zero bytes, at which a plain literal would
  // be cut short. The field is 3 plus 20 bytes, which with the 10 before it makes 33 bytes for the
  // whole footer.
  std::string field = std::string("\x0A\x03\x00", 3) + std::string(20, '\x0B');
  EXPECT_EQ(footer.out, std::string("\x00\x05\x00\x00\x00Page ", 10) + field);
  // No header anywhere: nothing, and still a success.
  writeFile(s / "plain.wps",
            tools::composeDocument(simpleContent("x", tools::Variant::fe04)));
  // A stream that the document does not have gives empty output and status 0, so a script can ask
  // for headers without checking first.
  RunResult none = s.run("-t raw --stream header plain.wps");
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  writeFile(s / "junk.wps", std::string("junk"));
  // An input that is no document still fails in raw format, so an empty result with status 0 is
  // not confused with an unreadable file.
  EXPECT_EQ(s.run("-t raw junk.wps").status, 1);
}

}  // namespace
}  // namespace msw::test
