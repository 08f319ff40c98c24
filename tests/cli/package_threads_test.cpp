// The packages' bodies are deflated in blocks on threads: alone a document
// takes the idle cores, in a batch of several jobs its own thread only, and
// the package is the same bytes either way. An interrupt in the middle of
// one leaves no file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli_harness.h"
#include "fixtures.h"

namespace msw::test {
namespace {

// Paragraphs enough for a body of many blocks, each a little different.
std::vector<uint8_t> longDocument(int paragraphs) {
  tools::DocumentContent doc = simpleContent("Dear reader,");
  tools::CharFormat f;
  for (int i = 0; i < paragraphs; ++i) {
    doc.body
        .run("Paragraph " + std::to_string(i) + " of the letter, line " +
                 std::to_string(i * 7919 % 10007) + ".",
             f)
        .endParagraph(tools::ParaFormat{});
  }
  return tools::composeDocument(doc);
}

TEST(PackageThreadsTest, APackageIsTheSameAloneAndInABatch) {
  Scratch s("package_threads");
  writeFile(s / "long.wps", longDocument(20000));
  writeFile(s / "short.wps", simpleDocument("short"));
  const char* check = R"(
import sys, zipfile
for path in sys.argv[1:]:
    z = zipfile.ZipFile(path)
    print(path, z.testzip())
)";
  writeFile(s / "check.py", std::string(check));
  for (const char* format : {"odt", "docx"}) {
    SCOPED_TRACE(format);
    const std::string t = std::string(" -t ") + format + " --date 2001-02-03 ";
    RunResult alone = s.run("-q" + t + "-o alone long.wps");
    ASSERT_EQ(alone.status, 0) << alone.err;
    RunResult batch = s.run("-q -j 2" + t + "-o batch/ long.wps short.wps");
    ASSERT_EQ(batch.status, 0) << batch.err;
    const std::string a = readFile(s / "alone");
    const std::string b =
        readFile(s / "batch" / (std::string("long.") + format));
    ASSERT_GT(a.size(), 100000u);
    EXPECT_TRUE(a == b) << "the package differs with the number of threads";
    std::string command = "python3 " + quote((s / "check.py").string()) + " " +
                          quote((s / "alone").string()) + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[512];
    std::string out;
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_NE(out.find(" None\n"), std::string::npos) << out;
    if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
      EXPECT_EQ(std::system(("unzip -tq " + quote((s / "alone").string()) +
                             " >/dev/null 2>&1")
                                .c_str()),
                0);
    }
  }
}

TEST(PackageThreadsTest, AnInterruptedPackageLeavesNoFile) {
  Scratch s("package_interrupt");
  writeFile(s / "long.wps", longDocument(100000));
  RunResult whole = s.run("-q -t odt --date 2001-02-03 -o whole.odt long.wps");
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string package = readFile(s / "whole.odt");
  std::vector<std::string> args = {mswconv(), "-q",      "-t",
                                   "odt",     "--date",  "2001-02-03",
                                   "-o",      "out.odt", "long.wps"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // At the start, in the thick of the deflating, and near the end.
  for (int delay : {2, 10, 25, 50, 80}) {
    for (int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::to_string(delay) + " ms, " + strsignal(signal));
      fs::remove(s / "out.odt");
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (chdir(s.dir().c_str()) != 0) _exit(100);
        execv(argv[0], argv.data());
        _exit(101);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      kill(child, signal);
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status) ||
                  (WIFEXITED(status) && WEXITSTATUS(status) == 0))
          << status;
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), signal);
      }
      // Nothing half made: the whole package or none, and no temporary.
      std::vector<std::string> left = s.files();
      if (fs::exists(s / "out.odt")) {
        EXPECT_TRUE(readFile(s / "out.odt") == package);
        EXPECT_EQ(left, (std::vector<std::string>{"long.wps", "out.odt",
                                                  "whole.odt"}));
      } else {
        EXPECT_EQ(left, (std::vector<std::string>{"long.wps", "whole.odt"}));
      }
    }
  }
}

}  // namespace
}  // namespace msw::test
