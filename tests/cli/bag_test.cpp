// --bag: a BagIt bag verified by the RFC's rules (tests/cli/check_bag.py,
// as no validator is packaged), one that was tampered with failing, the
// same bag at any -j, and no bag at all (nor its staging folder) after an
// interrupt or a usage error.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli_harness.h"
#include "fixtures.h"

namespace msw::test {
namespace {

std::string run(const std::string& command, int& status) {
  std::string out;
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    out.append(chunk, n);
  }
  status = ::pclose(pipe);
  return out;
}

// The checker's complaints, or "" when the bag verifies.
std::string verify(const Scratch& s, const std::string& bag) {
  int status = 0;
  std::string out = run(
      "python3 " + quote((sourceDir() / "tests/cli/check_bag.py").string()) +
          " " + quote((s.dir() / bag).string()),
      status);
  return status == 0 ? "" : out.empty() ? "failed" : out;
}

// What is left in the scratch folder's top level, hidden entries included.
std::vector<std::string> topLevel(const Scratch& s) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(s.dir())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void makeTree(const Scratch& s) {
  fs::create_directories(s / "in/sub/deeper");
  fs::copy_file(examplesDir() / "picture.wps", s / "in/picture.wps");
  fs::copy_file(examplesDir() / "letter.wps", s / "in/sub/letter.wps");
  writeFile(s / "in/sub/deeper/w3.wps", tools::composeDocument(simpleContent(
                                            "three", tools::Variant::fe04)));
  writeFile(s / "in/per%cent.wps", simpleDocument("percent"));
  writeFile(s / "in/new\nline\r.wps", simpleDocument("line ends"));
  writeFile(s / "in/notes.txt", std::string("not a document\n"));
}

TEST(BagTest, ATreeBecomesABagThatVerifiesAndATamperedOneDoesNot) {
  Scratch s("bag");
  makeTree(s);
  writeFile(s / "in/caf\xE9.wps", simpleDocument("not UTF-8"));
  RunResult r = s.run(
      "--date 2024-03-05 -r -t odt --extract-objects objects --bag bag in");
  EXPECT_EQ(r.status, 1) << r.err;  // the name a bag cannot hold
  EXPECT_NE(r.err.find("its name is not UTF-8, which a bag's manifest cannot "
                       "hold"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(verify(s, "bag"), "");
  EXPECT_EQ(s.files("bag"),
            (std::vector<std::string>{
                "bag-info.txt", "bagit.txt", "data/new\nline\r.odt",
                "data/objects/picture/object-0.bmp", "data/per%cent.odt",
                "data/picture.odt", "data/sub/deeper/w3.odt",
                "data/sub/letter.odt", "manifest-sha256.txt",
                "mswconv-manifest.jsonl", "tagmanifest-sha256.txt"}));
  const std::string manifest = readFile(s / "bag/manifest-sha256.txt");
  EXPECT_NE(manifest.find("  data/new%0Aline%0D.odt\n"), std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("  data/per%25cent.odt\n"), std::string::npos);
  const std::string info = readFile(s / "bag/bag-info.txt");
  EXPECT_NE(info.find("Internal-Sender-Description: in\n"), std::string::npos)
      << info;
  EXPECT_NE(info.find("Bag-Software-Agent: mswconv "), std::string::npos);
  // The run's manifest names every input, the refused and skipped ones
  // too, and the outputs where they are now.
  const std::string lines = readFile(s / "bag/mswconv-manifest.jsonl");
  const size_t refused = lines.find("\"path\":\"in/caf\\udce9.wps\"");
  ASSERT_NE(refused, std::string::npos) << lines;
  EXPECT_NE(lines.find("\"status\":\"failed\",\"reason\":\"its name is not "
                       "UTF-8",
                       refused),
            std::string::npos);
  EXPECT_NE(lines.find("\"path\":\"bag/data/sub/letter.odt\""),
            std::string::npos);
  EXPECT_NE(lines.find("\"path\":\"in/notes.txt\""), std::string::npos);
  EXPECT_NE(lines.find("\"record\":\"run\""), std::string::npos);
  EXPECT_EQ(lines.find(".mswconv-"), std::string::npos);  // no staging path
  EXPECT_EQ(topLevel(s), (std::vector<std::string>{"bag", "in"}));
  int status = 0;
  std::string checked =
      run("cd " + quote(s.dir().string()) + " && python3 " +
              quote((sourceDir() / "tests/cli/check_manifest.py").string()) +
              " bag/mswconv-manifest.jsonl " +
              quote("{\"count\":7,\"format\":\"odt\",\"status\":{}}"),
          status);
  EXPECT_EQ(status, 0) << checked;

  // Tampered: a payload byte changed, a payload file gone, one added, a
  // tag file changed. Each must fail.
  struct Tamper {
    const char* what;
    void (*apply)(const fs::path& bag);
    const char* says;
  };
  const Tamper tampers[] = {
      {"changed",
       [](const fs::path& b) {
         std::string d = readFile(b / "data/picture.odt");
         d[d.size() / 2] ^= 1;
         writeFile(b / "data/picture.odt", d);
       },
       "'data/picture.odt' does not match its checksum"},
      {"removed",
       [](const fs::path& b) { fs::remove(b / "data/sub/letter.odt"); },
       "'data/sub/letter.odt' is not there"},
      {"added",
       [](const fs::path& b) {
         writeFile(b / "data/extra.txt", std::string("x"));
       },
       "'data/extra.txt' is in data/ but not in the manifest"},
      {"tag file",
       [](const fs::path& b) {
         writeFile(b / "bag-info.txt",
                   readFile(b / "bag-info.txt") + "Contact-Name: someone\n");
       },
       "'bag-info.txt' does not match its checksum"},
  };
  for (const Tamper& t : tampers) {
    SCOPED_TRACE(t.what);
    fs::remove_all(s / "copy");
    fs::copy(s / "bag", s / "copy", fs::copy_options::recursive);
    ASSERT_EQ(verify(s, "copy"), "");
    t.apply(s / "copy");
    std::string said = verify(s, "copy");
    EXPECT_NE(said.find(t.says), std::string::npos) << said;
  }
}

TEST(BagTest, TheSameBagAtAnyJobsAndNoneWhereItCannotBe) {
  Scratch s("bag_jobs");
  makeTree(s);
  const std::string args =
      "--date 2024-03-05 -r -t docx --extract-objects objects ";
  RunResult one = s.run(args + "-j 1 --bag one in");
  RunResult eight = s.run(args + "-j 8 --bag eight in");
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(eight.status, 0) << eight.err;
  EXPECT_EQ(verify(s, "one"), "");
  EXPECT_EQ(verify(s, "eight"), "");
  EXPECT_EQ(readFile(s / "one/manifest-sha256.txt"),
            readFile(s / "eight/manifest-sha256.txt"));
  EXPECT_EQ(s.files("one"), s.files("eight"));
  // One document alone still goes below data/.
  RunResult single = s.run("--bag single in/picture.wps");
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(verify(s, "single"), "");
  EXPECT_TRUE(fs::exists(s / "single/data/picture.txt"));

  // A package goes into the bag, not to the terminal standard output is.
  int status = 0;
  std::string said =
      run("cd " + quote(s.dir().string()) +
              " && python3 -c 'import os, pty, sys; "
              "sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))' " +
              quote(mswconv()) + " -t odt --bag tty in/picture.wps",
          status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(verify(s, "tty"), "");
  fs::remove_all(s / "tty");

  // A bag is made afresh, in place of -o, and keeps its own manifest.
  fs::create_directories(s / "taken");
  for (const char* bad :
       {"--bag taken in", "--bag one in", "--bag b -o out in/picture.wps",
        "--bag b --manifest m.jsonl in/picture.wps",
        "--bag b --info in/picture.wps",
        "--bag b --extract-objects ../objs in/picture.wps",
        "--bag nowhere/b in/picture.wps"}) {
    SCOPED_TRACE(bad);
    RunResult r = s.run(bad);
    EXPECT_EQ(r.status, 2) << r.err;
  }
  EXPECT_TRUE(fs::is_empty(s / "taken"));
  EXPECT_EQ(topLevel(s), (std::vector<std::string>{"eight", "in", "one",
                                                   "single", "taken"}));
}

// Interrupted while documents are still converting: the staging folder
// goes, and no bag appears.
TEST(BagTest, AnInterruptLeavesNoBagAndNoStagingFolder) {
  Scratch s("bag_interrupt");
  tools::DocumentContent doc = simpleContent("first");
  std::string line(200, 'w');
  for (int i = 0; i < 20000; ++i) {
    doc.body.run(line, tools::CharFormat{}).endParagraph(tools::ParaFormat{});
  }
  const std::vector<uint8_t> big = tools::composeDocument(doc);
  fs::create_directories(s / "in");
  for (int i = 0; i < 40; ++i) {
    writeFile(s / ("in/d" + std::to_string(100 + i) + ".wps"), big);
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(s.dir().c_str()) != 0) ::_exit(127);
    std::string program = mswconv();
    ::execl(program.c_str(), program.c_str(), "-q", "-r", "-t", "odt", "--bag",
            "bag", "in", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Once the first document is in the staging folder's data/.
  const fs::path staging =
      s / (".bag.mswconv-" + std::to_string(child) + ".bag");
  bool started = false;
  for (int tries = 0; tries < 20000 && !started; ++tries) {
    std::error_code ec;
    started = fs::exists(staging / "data/d100.odt", ec);
    if (!started) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(started);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the interrupt";
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(topLevel(s), (std::vector<std::string>{"in"}));
}

}  // namespace
}  // namespace msw::test
