// mswconv in an archive run: the manifest checked by Python's json module
// and against sha256sum, the recursive walk over a mixed tree, file names
// that are not UTF-8, messages in input order, and the usage errors around
// them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "cli_harness.h"
#include "fixtures.h"
#include "support/compound_file.h"

namespace msw::test {
namespace {

const std::string kDate = "--date 2024-03-05 ";

std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// What the checker expects: how many lines, and the status of some inputs
// by the bytes of their path.
std::string expectation(
    size_t count,
    const std::vector<std::pair<std::string, std::string>>& status,
    const std::string& format) {
  std::string out = "{\"count\":" + std::to_string(count) + ",\"format\":\"" +
                    format + "\",\"status\":{";
  for (size_t i = 0; i < status.size(); ++i) {
    if (i != 0) out += ",";
    out += "\"" + hexOf(status[i].first) + "\":\"" + status[i].second + "\"";
  }
  return out + "}}";
}

std::string shell(const std::string& command, int& status) {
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

// The checker runs where mswconv ran; its complaints are the failure.
void expectManifestChecks(const Scratch& s, const std::string& manifest,
                          const std::string& expected) {
  int status = 0;
  std::string out = shell(
      "cd " + quote(s.dir().string()) + " && python3 " +
          quote(
              (sourceDir() / "tests" / "cli" / "check_manifest.py").string()) +
          " " + quote(manifest) + " " + quote(expected),
      status);
  EXPECT_EQ(status, 0) << out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string sha256Of(const fs::path& path) {
  int status = 0;
  std::string out = shell("sha256sum " + quote(path.string()), status);
  return out.substr(0, 64);
}

// A compound file that is not a Works word-processor document: a later
// Works version keeps no "MN0", and "MN0" may begin with another magic.
std::vector<uint8_t> compoundFile(const std::string& stream,
                                  std::vector<uint8_t> data) {
  return cfb::writeCompoundFile({{stream, std::move(data)}});
}

std::vector<uint8_t> bigDocument(size_t paragraphs) {
  tools::DocumentContent doc = simpleContent("first");
  std::string line(200, 'w');
  for (size_t i = 0; i < paragraphs; ++i) {
    doc.body.run(line, tools::CharFormat{}).endParagraph(tools::ParaFormat{});
  }
  return tools::composeDocument(doc);
}

TEST(ManifestTest, EveryInputHasALineThatMatchesTheFilesOnDisk) {
  Scratch s("manifest_lines");
  fs::copy_file(examplesDir() / "letter.wps", s / "letter.wps");
  fs::copy_file(examplesDir() / "picture.wps", s / "picture.wps");
  writeFile(s / "notes.wps", std::string("plain text\n"));
  // A manifest from before is replaced, not added to.
  writeFile(s / "run.jsonl", std::string("{\"old\":1}\n"));
  RunResult r = s.run(kDate +
                      "-j 4 -t odt -o out/ --extract-objects objs "
                      "--manifest run.jsonl letter.wps picture.wps notes.wps "
                      "missing.wps");
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<std::string> got = lines(readFile(s / "run.jsonl"));
  ASSERT_EQ(got.size(), 5u);  // and the run's line
  expectManifestChecks(s, "run.jsonl",
                       expectation(4,
                                   {{"letter.wps", "converted"},
                                    {"picture.wps", "converted"},
                                    {"notes.wps", "failed"},
                                    {"missing.wps", "failed"}},
                                   "odt"));
  for (const std::string& line : got) {
    if (line.find("\"path\":\"picture.wps\"") == std::string::npos) continue;
    EXPECT_NE(line.find("\"objects\":[{\"path\":\"objs/picture/object-0.bmp\""
                        ",\"size\":"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(",\"mediaType\":\"image/bmp\"}]"), std::string::npos);
    EXPECT_NE(
        line.find("\"options\":{\"format\":\"odt\",\"date\":"
                  "\"2024-03-05\",\"dateFields\":\"fixed\","
                  "\"encoding\":\"WINDOWS-1252\","
                  "\"headers\":false,\"stream\":\"main\",\"salvage\":false,"
                  "\"noClobber\":false}"),
        std::string::npos)
        << line;
  }
  // Nothing is left beside it but what the run made.
  EXPECT_EQ(s.files(), (std::vector<std::string>{
                           "letter.wps", "notes.wps",
                           "objs/picture/object-0.bmp", "out/letter.odt",
                           "out/picture.odt", "picture.wps", "run.jsonl"}));

  // Another plug-in, and output to a pipe: the line names the plug-in
  // loaded and the bytes written.
  fs::create_directories(s / "plug");
  for (const char* name : {"libmswreader.so", "libqzolefio.so"}) {
    fs::copy_file(fs::path(MSW_BINARY_DIR) / "bin" / name, s / "plug" / name);
  }
  r = s.run(kDate + "--reader plug/libmswreader.so --headers --manifest " +
            "one.jsonl letter.wps");
  ASSERT_EQ(r.status, 0) << r.err;
  writeFile(s / "stdout.txt", r.out);
  got = lines(readFile(s / "one.jsonl"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find("\"outputs\":[{\"path\":\"-\",\"size\":" +
                        std::to_string(r.out.size()) + ",\"sha256\":\"" +
                        sha256Of(s / "stdout.txt") + "\""),
            std::string::npos)
      << got[0];
  EXPECT_NE(got[0].find("\"reader\":{\"path\":\"plug/libmswreader.so\""),
            std::string::npos)
      << got[0];
  EXPECT_NE(got[0].find("\"headers\":true"), std::string::npos);
  expectManifestChecks(s, "one.jsonl",
                       expectation(1, {{"letter.wps", "converted"}}, "text"));
}

// A line is written whole the moment its input is done: here the second
// output blocks on a pipe no one reads, and the run is killed there.
TEST(ManifestTest, AKilledRunKeepsEveryFinishedLine) {
  Scratch s("manifest_kill");
  writeFile(s / "small.wps", simpleDocument("small"));
  writeFile(s / "big.wps", bigDocument(2000));  // far more than a pipe holds
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    if (::chdir(s.dir().c_str()) != 0) ::_exit(127);
    std::string program = mswconv();
    ::execl(program.c_str(), program.c_str(), "-q", "--manifest", "m.jsonl",
            "small.wps", "big.wps", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::vector<std::string> got;
  for (int tries = 0; tries < 600 && got.empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = lines(readFile(s / "m.jsonl"));
  }
  // Long enough for the second line, had it been written.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipeFds[0]);
  got = lines(readFile(s / "m.jsonl"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("\"index\":0,\"input\":{\"path\":\"small.wps\""),
            std::string::npos)
      << got[0];
}

// The tree mixes documents (one without their extension) with files of
// other programs, text, links to files and directories, a loop, a FIFO, the
// output directory and the manifest; and a name that is not UTF-8.
TEST(RecursiveTest, WalksTheTreeByContentAndMirrorsIt) {
  Scratch s("recursive");
  const std::string odd = "in/caf\xE9\xFF.wps";
  for (const char* dir : {"in/sub", "in/deep/er/est", "in/out", "outside"}) {
    fs::create_directories(s / dir);
  }
  writeFile(s / "in/a.wps", simpleDocument("a"));
  writeFile(s / "in/report.wps", simpleDocument("top report"));
  writeFile(s / "in/sub/report.doc",
            tools::composeDocument(
                simpleContent("works 3 report", tools::Variant::fe04)));
  writeFile(s / "in/sub/report.wps", simpleDocument("second report"));
  writeFile(s / "in/deep/er/est/c.wps", simpleDocument("deep"));
  writeFile(s / odd, simpleDocument("odd name"));
  writeFile(s / "in/sub/fake.wps", std::string("just text\n"));
  writeFile(s / "in/empty.wps", std::string());
  writeFile(s / "in/later.wps",
            compoundFile("CONTENTS", std::vector<uint8_t>(600, 'x')));
  writeFile(s / "in/sub/magic.wps",
            compoundFile("MN0", std::vector<uint8_t>(600, 0x12)));
  writeFile(s / "in/out/old.wps", simpleDocument("in the output"));
  writeFile(s / "outside/o.wps", simpleDocument("outside"));
  fs::create_symlink("a.wps", s / "in/link.wps");
  fs::create_symlink("../outside", s / "in/linkdir");
  fs::create_symlink("..", s / "in/sub/loop");
  ASSERT_EQ(::mkfifo((s / "in/fifo").c_str(), 0600), 0);

  RunResult r = s.run("-r -j 3 -o in/out --manifest in/run.jsonl in");
  EXPECT_EQ(r.status, 0) << r.err;  // skipped files are no failure
  EXPECT_EQ(r.err,
            "mswconv: in/sub/report.wps: warning: written as "
            "in/out/sub/report-2.txt (in/out/sub/report.txt is the output of "
            "in/sub/report.doc)\n"
            "mswconv: skipped 8 of 14 files: not Works 3.0 or 4.0 "
            "documents, or links or special files\n");
  EXPECT_EQ(s.files("in/out"),
            (std::vector<std::string>{
                "a.txt", "caf\xE9\xFF.txt", "deep/er/est/c.txt", "old.wps",
                "report.txt", "sub/report-2.txt", "sub/report.txt"}));
  EXPECT_EQ(readFile(s / "in/out/sub/report.txt"), "works 3 report\n");
  EXPECT_EQ(readFile(s / "in/out/sub/report-2.txt"), "second report\n");
  EXPECT_EQ(s.files("outside"), (std::vector<std::string>{"o.wps"}));
  expectManifestChecks(s, "in/run.jsonl",
                       expectation(14,
                                   {{"in/a.wps", "converted"},
                                    {odd, "converted"},
                                    {"in/deep/er/est/c.wps", "converted"},
                                    {"in/report.wps", "converted"},
                                    {"in/sub/report.doc", "converted"},
                                    {"in/sub/report.wps", "converted"},
                                    {"in/empty.wps", "skipped"},
                                    {"in/fifo", "skipped"},
                                    {"in/later.wps", "skipped"},
                                    {"in/link.wps", "skipped"},
                                    {"in/linkdir", "skipped"},
                                    {"in/sub/fake.wps", "skipped"},
                                    {"in/sub/loop", "skipped"},
                                    {"in/sub/magic.wps", "skipped"}},
                                   "text"));
  // The name's stray bytes are escaped, and each skip says why.
  const std::string manifest = readFile(s / "in/run.jsonl");
  for (const char* part :
       {"\"path\":\"in/caf\\udce9\\udcff.wps\"",
        "\"path\":\"in/linkdir\",\"size\":null,\"sha256\":null},"
        "\"format\":null,\"status\":\"skipped\",\"reason\":\"a symbolic link "
        "(not followed)\"",
        "\"path\":\"in/fifo\",\"size\":null,\"sha256\":null},"
        "\"format\":null,\"status\":\"skipped\",\"reason\":\"not a regular "
        "file\"",
        "\"reason\":\"no \\\"MN0\\\" stream: not a Works 3.0 or 4.0"}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
}

// --info walks a tree as a conversion does: a line per file in the walk's
// order, links and special files unread with their reason, the rest
// identified with their digest; its manifest records the identification.
TEST(RecursiveTest, InfoWalksTheTreeAndKeepsAManifest) {
  Scratch s("info_tree");
  fs::create_directories(s / "in/sub");
  writeFile(s / "in/a.wps", simpleDocument("a"));
  writeFile(s / "in/sub/b.doc",
            tools::composeDocument(simpleContent("b", tools::Variant::fe04)));
  writeFile(s / "in/notes.txt", std::string("just text\n"));
  writeFile(s / "in/sub/later.wps", laterWorksFile());
  fs::create_symlink("a.wps", s / "in/link.wps");
  ASSERT_EQ(::mkfifo((s / "in/fifo").c_str(), 0600), 0);
  RunResult r = s.run("--info -r --manifest in/info.jsonl in");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got = lines(r.out);
  struct Expected {
    const char* path;
    const char* kind;
    bool hashed;
  };
  const Expected expected[] = {
      {"in/a.wps", "works4", true},
      {"in/fifo", "not-regular", false},
      {"in/link.wps", "not-regular", false},
      {"in/notes.txt", "not-compound", true},
      {"in/sub/b.doc", "works3", true},
      {"in/sub/later.wps", "works-later", true},
  };
  ASSERT_EQ(got.size(), std::size(expected)) << r.out;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i]);
    EXPECT_NE(
        got[i].find(std::string("{\"path\":\"") + expected[i].path + "\""),
        std::string::npos);
    EXPECT_NE(got[i].find(std::string("\"kind\":\"") + expected[i].kind + "\""),
              std::string::npos);
    EXPECT_EQ(got[i].find("\"sha256\":null}") == std::string::npos,
              expected[i].hashed);
  }
  EXPECT_NE(got[2].find("\"reason\":\"a symbolic link (not followed)\""),
            std::string::npos);
  expectManifestChecks(s, "in/info.jsonl",
                       expectation(6,
                                   {{"in/a.wps", "identified"},
                                    {"in/fifo", "skipped"},
                                    {"in/link.wps", "skipped"},
                                    {"in/notes.txt", "identified"},
                                    {"in/sub/b.doc", "identified"},
                                    {"in/sub/later.wps", "identified"}},
                                   "text"));
  const std::string manifest = readFile(s / "in/info.jsonl");
  EXPECT_NE(manifest.find("\"events\":[{\"type\":\"format identification\""),
            std::string::npos);
  EXPECT_NE(manifest.find("\"format\":{\"puid\":\"fmt/258\""),
            std::string::npos);
  EXPECT_NE(manifest.find("\"counts\":{\"identified\":4,\"failed\":0,"
                          "\"skipped\":2}"),
            std::string::npos)
      << manifest;
}

// The table in docs/manifest.md takes every field of real manifests (a
// conversion with objects, failures and skips, and an identification) to
// its PREMIS semantic unit; and every run has an identifier of its own.
TEST(ManifestTest, EveryFieldMapsOntoPremis) {
  Scratch s("premis");
  fs::create_directories(s / "in");
  fs::copy_file(examplesDir() / "picture.wps", s / "in/picture.wps");
  fs::copy_file(examplesDir() / "letter-works3.wps", s / "in/letter.wps");
  writeFile(s / "in/notes.txt", std::string("text\n"));
  std::vector<uint8_t> cut = simpleDocument("cut");
  cut.resize(cut.size() - 600);  // its "MN0" stream runs past the end
  writeFile(s / "in/cut.wps", cut);
  RunResult r = s.run(kDate +
                      "-r -t odt -o out --extract-objects objs --manifest "
                      "convert.jsonl in missing.wps");
  EXPECT_EQ(r.status, 1) << r.err;
  r = s.run("--info -r --manifest info.jsonl in");
  EXPECT_EQ(r.status, 0) << r.err;
  r = s.run(kDate + "--manifest again.jsonl in/letter.wps");
  EXPECT_EQ(r.status, 0) << r.err;
  int status = 0;
  std::string out =
      shell("cd " + quote(s.dir().string()) + " && python3 " +
                quote((sourceDir() / "tests/cli/check_premis.py").string()) +
                " " + quote((sourceDir() / "docs/manifest.md").string()) +
                " convert.jsonl info.jsonl again.jsonl",
            status);
  EXPECT_EQ(status, 0) << out;
  auto runOf = [&](const char* name) {
    const std::string text = readFile(s / name);
    size_t at = text.find("\"run\":\"urn:uuid:");
    return at == std::string::npos ? std::string() : text.substr(at, 52);
  };
  EXPECT_NE(runOf("convert.jsonl"), "");
  EXPECT_NE(runOf("convert.jsonl"), runOf("info.jsonl"));
  EXPECT_NE(runOf("again.jsonl"), runOf("convert.jsonl"));
  expectManifestChecks(s, "convert.jsonl",
                       expectation(5,
                                   {{"in/picture.wps", "converted"},
                                    {"in/letter.wps", "converted"},
                                    {"in/cut.wps", "failed"},
                                    {"in/notes.txt", "skipped"},
                                    {"missing.wps", "failed"}},
                                   "odt"));
}

// By default an output from an earlier run is replaced; -n keeps it, and
// keeps an input's objects too, skipping the input with its reason.
TEST(NoClobberTest, OutputsFromBeforeAreKeptAndTheInputSkipped) {
  Scratch s("no_clobber");
  writeFile(s / "a.wps", simpleDocument("a"));
  writeFile(s / "b.wps", simpleDocument("b"));
  fs::copy_file(examplesDir() / "picture.wps", s / "picture.wps");
  fs::create_directories(s / "out");
  fs::create_directories(s / "objs/picture");
  writeFile(s / "out/a.txt", std::string("from before\n"));
  writeFile(s / "objs/picture/object-0.bmp", std::string("old object"));
  RunResult r = s.run(
      "-n -j 2 -o out --extract-objects objs --manifest m.jsonl a.wps b.wps "
      "picture.wps");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("skipped 2 of 3 files"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(s / "out/a.txt"), "from before\n");
  EXPECT_EQ(readFile(s / "out/b.txt"), "b\n");
  EXPECT_FALSE(fs::exists(s / "out/picture.txt"));
  EXPECT_EQ(readFile(s / "objs/picture/object-0.bmp"), "old object");
  expectManifestChecks(s, "m.jsonl",
                       expectation(3,
                                   {{"a.wps", "skipped"},
                                    {"b.wps", "converted"},
                                    {"picture.wps", "skipped"}},
                                   "text"));
  const std::string manifest = readFile(s / "m.jsonl");
  EXPECT_NE(manifest.find("\"path\":\"a.wps\",\"size\":null,\"sha256\":"
                          "null},\"format\":null,\"status\":\"skipped\","
                          "\"reason\":\"output exists\""),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("\"noClobber\":true"), std::string::npos);
  // One output named by -o, kept the same way.
  r = s.run("-n -o out/a.txt a.wps");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(s / "out/a.txt"), "from before\n");
  // Without -n the earlier run's files are replaced.
  r = s.run("-o out --extract-objects objs a.wps picture.wps");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(s / "out/a.txt"), "a\n");
  EXPECT_NE(readFile(s / "objs/picture/object-0.bmp"), "old object");
  EXPECT_TRUE(fs::exists(s / "out/picture.txt"));
}

// Standard output blocks on a pipe no one reads, after every document is
// done: the run stays there and progress keeps being reported.
std::string progressWhileBlocked(const Scratch& s, bool terminal) {
  const std::string script = R"PY(
import os, pty, subprocess, sys, time
terminal = sys.argv[1] == "1"
out_r, out_w = os.pipe()
if terminal:
    master, slave = pty.openpty()
    err = slave
else:
    err = open("progress.err", "wb")
child = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL,
                         stdout=out_w, stderr=err)
os.close(out_w)
seen = b""
deadline = time.time() + 20
while time.time() < deadline:
    if terminal:
        import select
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            seen += os.read(master, 65536)
        if b" left" in seen and seen.count(b"\r[") >= 2:
            break
    else:
        time.sleep(0.05)
        seen = open("progress.err", "rb").read()
        if seen.count(b"progress:") >= 2:
            break
child.kill()
child.wait()
sys.stdout.buffer.write(seen)
)PY";
  writeFile(s / "progress.py", script);
  int status = 0;
  std::string out =
      shell("cd " + quote(s.dir().string()) + " && python3 progress.py " +
                (terminal ? "1 " : "0 ") + quote(mswconv()) +
                " -j 2 --progress --progress-interval 0.1 small.wps "
                "missing.wps big.wps",
            status);
  return out;
}

TEST(ProgressTest, LinesInALogAndTheTimeLeftOnTheBar) {
  Scratch s("progress");
  writeFile(s / "small.wps", simpleDocument("small"));
  writeFile(s / "big.wps", bigDocument(2000));  // far more than a pipe holds
  const std::string log = progressWhileBlocked(s, false);
  std::vector<std::string> got;
  for (const std::string& line : lines(log)) {
    if (line.rfind("mswconv: progress: ", 0) == 0) got.push_back(line);
  }
  ASSERT_GE(got.size(), 2u) << log;
  for (const std::string& line : got) {
    // Every document is done by now; the failed one is counted.
    EXPECT_NE(line.find("progress: 3 of 3 files done, 1 failed, "),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(" files/s, 0s left"), std::string::npos) << line;
  }
  // Without --progress, a log gets no such line.
  RunResult quiet = s.run("-o out small.wps");
  EXPECT_EQ(quiet.err, "");
  // On a terminal the bar says how long is left.
  const std::string bar = progressWhileBlocked(s, true);
  EXPECT_NE(bar.find("3/3 files  0s left"), std::string::npos) << bar;
  EXPECT_EQ(bar.find("mswconv: progress:"), std::string::npos) << bar;
  EXPECT_EQ(s.run("--progress-interval 0 small.wps").status, 2);
}

// Workers finish in any order; what they say comes out in input order,
// here with a slow document first whose warning is held up longest.
TEST(OrderTest, MessagesComeInInputOrderWithEightJobs) {
  Scratch s("order");
  fs::create_directories(s / "out");
  // Works by its content; its output would land on it, hence a warning.
  writeFile(s / "out/big.txt", bigDocument(20000));
  std::string args = "-j 8 -o out out/big.txt";
  std::string expected =
      "mswconv: out/big.txt: warning: written as out/big-2.txt (out/big.txt "
      "is an input)\n";
  for (int i = 0; i < 12; ++i) {
    std::string name = "f" + std::to_string(i) + ".wps";
    if (i % 3 == 0) {
      writeFile(s / name, simpleDocument("fine"));
    } else if (i % 3 == 1) {
      writeFile(s / name, std::string("text, not a document"));
      expected += "mswconv: " + name +
                  ": not a compound file (a Works document is an OLE "
                  "compound file)\n";
    } else {
      expected += "mswconv: " + name + ": no such file\n";
    }
    args += " " + name;
  }
  expected += "mswconv: 8 of 13 files failed\n";
  for (int run = 0; run < 3; ++run) {
    RunResult r = s.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected);
  }
}

TEST(UsageTest, WholeDocumentsToOneStreamAndPlacesThatCollide) {
  Scratch s("archive_usage");
  writeFile(s / "a.wps", simpleDocument("a"));
  writeFile(s / "b.wps", simpleDocument("b"));
  fs::create_directories(s / "tree");
  struct Case {
    const char* args;
    const char* says;
  };
  for (const Case& c : {
           Case{"-t html a.wps b.wps",
                "several html documents cannot share "
                "standard output: use -o DIR/"},
           Case{"-t odt -o - a.wps b.wps", "several odt documents"},
           Case{"-t docx a.wps b.wps", "several docx documents"},
           Case{"-t json a.wps b.wps", "several json documents"},
           Case{"-r tree", "-r needs -o DIR"},
           Case{"-r -o tree tree", "-o tree is the tree to convert"},
           Case{"-r -o a.wps tree", "-o a.wps must be a directory with -r"},
           Case{"--manifest a.wps a.wps b.wps",
                "would replace the input a.wps"},
           Case{"--manifest out.txt -o out.txt a.wps", "is also the output"},
           Case{"--manifest - a.wps", "--manifest needs a file name"},
       }) {
    SCOPED_TRACE(c.args);
    RunResult r = s.run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(s.files(), (std::vector<std::string>{"a.wps", "b.wps"}));
  // Text runs on from one document to the next, as before.
  RunResult r = s.run("a.wps b.wps");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\nb\n");
}

}  // namespace
}  // namespace msw::test
