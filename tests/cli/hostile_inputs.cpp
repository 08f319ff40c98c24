// mswconv against inputs that hang, mislead or half work: a FIFO among the
// inputs, a damaged "MN0" chain, a header that cannot be read. Each run is
// under `timeout`, so a hang fails the test instead of stalling the suite.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_harness.h"
#include "fixtures.h"
#include "host/archive/probe.h"
#include "host/plugin/plugin_loader.h"

namespace msw::test {
namespace {

constexpr int kTimedOut = 124;  // timeout(1)'s status

RunResult runTimed(const Scratch& scratch, const std::string& args) {
  fs::path out = scratch / ".stdout", err = scratch / ".stderr";
  std::string command = "cd " + quote(scratch.dir().string()) +
                        " && timeout -k 5 30 " + quote(mswconv()) + " " + args +
                        " </dev/null >" + quote(out.string()) + " 2>" +
                        quote(err.string());
  RunResult r;
  int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  EXPECT_NE(r.status, kTimedOut) << "mswconv hung on: " << args;
  r.out = readFile(out);
  r.err = readFile(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

// Whether the built container library has the diagnostic export, which
// these tests need for its refusal of FIFOs and its account of damaged
// streams.
bool containerDiagnoses() {
  std::string path =
      std::string(MSW_BINARY_DIR) + "/bin/" + host::containerLibraryName();
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  bool found = dlsym(library, "qzolefioDiagnose") != nullptr;
  dlclose(library);
  return found;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// The document with the first sector of its "MN0" chain pointing at
// itself in the allocation table.
std::vector<uint8_t> mn0ChainLoops() {
  std::string text(6000, 'x');  // past the mini-stream cutoff
  std::vector<uint8_t> file = tools::composeDocument(simpleContent(text));
  const size_t sector = size_t{1} << (file[0x1E] | file[0x1F] << 8);
  auto at = [&](uint32_t s) { return (s + 1) * sector; };
  const uint32_t dirStart = le32(file, 0x30);
  const uint32_t fatSector = le32(file, 0x4C);
  for (size_t e = at(dirStart); e + 128 <= at(dirStart) + sector; e += 128) {
    if (file[e] == 'M' && file[e + 2] == 'N' && file[e + 4] == '0' &&
        file[e + 6] == 0) {
      uint32_t first = le32(file, e + 0x74);
      size_t slot = at(fatSector) + 4 * first;
      for (int k = 0; k < 4; ++k) {
        file[slot + k] = static_cast<uint8_t>(first >> (8 * k));
      }
      return file;
    }
  }
  ADD_FAILURE() << "no MN0 entry in the first directory sector";
  return file;
}

// The probe opens what the reader refused to say why; a FIFO (with no
// writer, an open that waits would never return) or a directory is named
// for what it is.
TEST(HostileInputTest, TheProbeNamesWhatIsNotARegularFile) {
  Scratch s("probe");
  ASSERT_EQ(mkfifo((s / "pipe.wps").c_str(), 0600), 0);
  fs::create_directories(s / "dir.wps");
  const std::string container =
      std::string(MSW_BINARY_DIR) + "/bin/" + host::containerLibraryName();
  for (const char* name : {"pipe.wps", "dir.wps"}) {
    SCOPED_TRACE(name);
    host::DocumentSource source;
    source.path = (s / name).string();
    EXPECT_EQ(host::diagnoseRefusal(container, source), "not a regular file");
  }
}

TEST(HostileInputTest, AFifoAmongTheInputsIsRefusedAndTheOthersConvert) {
  ASSERT_TRUE(containerDiagnoses()) << "the container has no diagnostic export";
  Scratch s("fifo");
  writeFile(s / "good.wps", simpleDocument("fine"));
  ASSERT_EQ(mkfifo((s / "pipe.wps").c_str(), 0600), 0);
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    fs::remove_all(s / "out");
    RunResult r = runTimed(
        s, std::string("-q -j ") + jobs + " -o out/ pipe.wps good.wps");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "mswconv: pipe.wps: not a regular file\n");
    EXPECT_EQ(readFile(s / "out" / "good.txt"), "fine\n");
    EXPECT_FALSE(fs::exists(s / "out" / "pipe.txt"));
  }
}

TEST(HostileInputTest, ADamagedMn0ChainIsReportedAsDamagedNotMissing) {
  ASSERT_TRUE(containerDiagnoses()) << "the container has no diagnostic export";
  Scratch s("loop");
  writeFile(s / "loop.wps", mn0ChainLoops());
  RunResult r = runTimed(s, "-q loop.wps");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err.rfind("mswconv: loop.wps: the \"MN0\" stream is damaged: ", 0), 0u)
      << r.err;
}

// A Works 3.0 document whose header block lies far past the end of "MN0":
// the main text reads, the header does not.
std::vector<uint8_t> headerBlockPastTheEnd() {
  tools::DocumentContent doc = simpleContent("Body text", tools::Variant::fe04);
  doc.headerBlock = "Head";
  return patchedDocument(doc, [](std::vector<uint8_t>& mn0) {
    tools::putU32(mn0, 58, 0x00F00000u);
  });
}

TEST(HostileInputTest, ALostHeaderLeavesTheDocumentConvertedInPart) {
  Scratch s("partial");
  writeFile(s / "head.wps", headerBlockPastTheEnd());
  writeFile(s / "good.wps", simpleDocument("fine"));
  writeFile(s / "bad.wps", std::string("not a document"));
  struct Case {
    const char* args;
    int status;
    const char* inOutput;  // "" = no output expected
  };
  const Case cases[] = {
      {"-t html head.wps", 3, "Body text"},
      {"--headers head.wps", 3, "Body text"},
      {"-t trace head.wps", 3, "TEXT \"Body text\""},
      {"-t html -o out/ head.wps good.wps", 3, ""},
      {"-t html -o out/ head.wps bad.wps", 1, ""},
      {"-t raw --stream header -o head.raw head.wps", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove_all(s / "out");
    RunResult r = runTimed(s, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.inOutput != '\0') {
      EXPECT_NE(r.out.find(c.inOutput), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("mswconv: head.wps: warning: converted in part: "
                           "conversion of the header failed"),
                std::string::npos)
          << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(s / "head.raw"));
}

}  // namespace
}  // namespace msw::test
