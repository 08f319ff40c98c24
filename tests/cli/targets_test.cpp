// Where mswconv writes and what it reads, when the places are not plain
// files: devices, FIFOs and links as targets, a tree changed between its
// walk and its conversion, a manifest that cannot grow, objects and their
// document interrupted together, and damaged documents found in a tree.
// Every device, FIFO and link is made in the test's own folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "cli_harness.h"
#include "damaged_copies.h"
#include "fixtures.h"
#include "host/output/sha256.h"

namespace msw::test {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The input lines of a manifest: a run that ends may add a line of its
// own.
std::vector<std::string> inputLines(const std::string& text) {
  std::vector<std::string> out;
  for (std::string& line : lines(text)) {
    if (line.find("\"record\":\"run\"") == std::string::npos) {
      out.push_back(std::move(line));
    }
  }
  return out;
}

// A FIFO's reader, there before mswconv opens it for writing so that its
// open never waits; what mswconv writes fits in the pipe, so nothing waits
// for the reader either, and a build that replaced the FIFO leaves the
// reader with nothing rather than hanging the test.
class FifoReader {
 public:
  explicit FifoReader(const fs::path& fifo)
      : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK)) {}
  ~FifoReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  std::string get() {
    std::string out;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd_, chunk, sizeof chunk)) > 0;) {
      out.append(chunk, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
};

bool isCharacterDevice(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// A copy of the null device in the test's folder, where the system lets
// the test make one.
bool makeNullDevice(const fs::path& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

std::string letter() { return (examplesDir() / "letter.wps").string(); }

// -o and --manifest leave a device, a FIFO and a link what they are: the
// first two are written in place, the link's file is replaced and the link
// kept, also when it names nothing yet.
TEST(TargetsTest, DevicesFifosAndLinksAreWrittenNotReplaced) {
  Scratch s("targets");
  const std::string text = s.run(quote(letter())).out;
  ASSERT_FALSE(text.empty());

  ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0);
  {
    FifoReader got(s / "fifo");
    RunResult r = s.run("-o fifo " + quote(letter()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got.get(), text);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(s / "fifo")));
  }
  {
    // A package goes to the FIFO whole, as a stream.
    FifoReader got(s / "fifo");
    RunResult r = s.run("-t odt -o fifo " + quote(letter()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got.get().substr(0, 2), "PK");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(s / "fifo")));
  }
  {
    FifoReader got(s / "fifo");
    RunResult r = s.run("-o out.txt --manifest fifo " + quote(letter()));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> manifest = inputLines(got.get());
    ASSERT_EQ(manifest.size(), 1u);
    EXPECT_NE(manifest[0].find("\"status\":\"converted\""), std::string::npos);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(s / "fifo")));
  }

  fs::create_directories(s / "real");
  writeFile(s / "real/old.txt", std::string("old"));
  fs::create_symlink("real/old.txt", s / "link.txt");
  fs::create_symlink("real/new.txt", s / "dangling.txt");
  fs::create_symlink("link.txt", s / "chain.jsonl");
  RunResult r = s.run("-o link.txt " + quote(letter()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(s / "link.txt")));
  EXPECT_EQ(readFile(s / "real/old.txt"), text);
  r = s.run("-o dangling.txt " + quote(letter()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(s / "dangling.txt")));
  EXPECT_EQ(readFile(s / "real/new.txt"), text);
  r = s.run("-o out.txt --manifest chain.jsonl " + quote(letter()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(s / "chain.jsonl")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(s / "link.txt")));
  EXPECT_EQ(inputLines(readFile(s / "real/old.txt")).size(), 1u);
  // An object's place is written through the same way.
  fs::copy_file(examplesDir() / "picture.wps", s / "picture.wps");
  fs::create_directories(s / "objs");
  fs::create_symlink("../real/picture.bmp", s / "objs/object-0.bmp");
  r = s.run("-o picture.txt --extract-objects objs picture.wps");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(s / "objs/object-0.bmp")));
  EXPECT_EQ(readFile(s / "real/picture.bmp").substr(0, 2), "BM");
  fs::remove(s / "objs/object-0.bmp");
  ASSERT_EQ(::mkfifo((s / "objs/object-0.bmp").c_str(), 0600), 0);
  {
    FifoReader got(s / "objs/object-0.bmp");
    r = s.run("-o picture.txt --extract-objects objs picture.wps");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got.get(), readFile(s / "real/picture.bmp"));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(s / "objs/object-0.bmp")));
  }
  EXPECT_EQ(s.files("objs"), std::vector<std::string>{});
  // No temporary file is left beside any of them.
  EXPECT_EQ(s.files("real"),
            (std::vector<std::string>{"new.txt", "old.txt", "picture.bmp"}));

  if (!makeNullDevice(s / "null")) {
    GTEST_SKIP() << "cannot make a device node here";
  }
  for (const char* args :
       {"-o null ", "-t docx -o null ", "-o out.txt --manifest null "}) {
    SCOPED_TRACE(args);
    r = s.run(args + quote(letter()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(isCharacterDevice(s / "null"));
  }
}

// --info refuses what conversion refuses, at once: a FIFO with no writer
// and an endless device are never read.
TEST(TargetsTest, InfoRefusesWhatIsNotARegularFileAtOnce) {
  Scratch s("info_special");
  ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0);
  std::vector<std::string> inputs = {"fifo"};
  if (::mknod((s / "zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) {
    inputs.push_back("zero");
  }
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    for (const char* mode : {"--info ", ""}) {
      SCOPED_TRACE(mode);
      // Under a time limit: a hang fails the test, not the suite.
      const std::string command = "cd " + quote(s.dir().string()) +
                                  " && timeout -k 5 20 " + quote(mswconv()) +
                                  " " + mode + input +
                                  " </dev/null >.out 2>.err; echo $? >.status";
      ASSERT_EQ(std::system(command.c_str()), 0);
      EXPECT_EQ(readFile(s / ".status"), "1\n");
      EXPECT_NE(readFile(s / ".err").find(input + ": not a regular file"),
                std::string::npos)
          << readFile(s / ".err");
      if (*mode != '\0') {
        EXPECT_NE(readFile(s / ".out").find("\"kind\":\"unreadable\""),
                  std::string::npos);
      }
    }
  }
}

// Directories of a tree replaced by links, or by other directories, after
// the walk: their files are read from the directories walked, or refused,
// never read from the other place. Enough directories follow them that the
// walk no longer holds theirs, which are then opened again and checked.
// A tree walked for `args`, then changed under the stopped run: directories
// swapped for a link and for another directory, a file for a link.
RunResult runOverATreeThatChanges(const Scratch& s,
                                  std::vector<std::string> args) {
  for (const char* dir : {"in/a", "in/b", "in/c", "elsewhere", "other"}) {
    fs::create_directories(s / dir);
  }
  writeFile(s / "in/0.wps", simpleDocument("first"));
  for (const char* dir : {"a", "b", "c"}) {
    writeFile(s / "in" / dir / "doc.wps",
              simpleDocument(std::string("walked ") + dir));
  }
  for (int i = 0; i < 80; ++i) {
    const fs::path dir = s / "in" / ("z" + std::to_string(100 + i));
    fs::create_directories(dir);
    writeFile(dir / "notes.txt", std::string("not a document\n"));
  }
  writeFile(s / "elsewhere/doc.wps", simpleDocument("not in the tree"));
  writeFile(s / "other/doc.wps", simpleDocument("not walked"));

  std::string program = mswconv();
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunResult r;
  pid_t child = ::fork();
  if (child < 0) return r;
  if (child == 0) {
    if (::chdir(s.dir().c_str()) != 0) ::_exit(100);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    int out = ::open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    int err = ::open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::setenv("MSW_TEST_STOP_AFTER_WALK", "1", 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(101);
  }
  int status = 0;
  if (::waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status)) {
    return r;
  }
  // Walked; now the tree changes under it.
  fs::rename(s / "in/a", s / "a-walked");
  fs::create_symlink("../elsewhere", s / "in/a");
  fs::rename(s / "in/b", s / "b-walked");
  fs::rename(s / "other", s / "in/b");
  fs::remove(s / "in/c/doc.wps");
  fs::create_symlink("../../elsewhere/doc.wps", s / "in/c/doc.wps");
  ::kill(child, SIGCONT);
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return r;
  r.status = WEXITSTATUS(status);
  r.out = readFile(s / ".stdout");
  r.err = readFile(s / ".stderr");
  return r;
}

TEST(TargetsTest, ATreeChangedAfterItsWalkIsNotReadOutsideIt) {
  const char* kReplaced[] = {
      "in/a/doc.wps: the directory a was replaced since it was walked (it is "
      "no longer a directory)",
      "in/b/doc.wps: the directory b was replaced since it was walked (it is "
      "another directory)",
      "in/c/doc.wps: the file was replaced by a symbolic link since it was "
      "walked"};
  {
    Scratch s("tree_swap");
    RunResult r = runOverATreeThatChanges(
        s, {"-r", "-j", "1", "-o", "out", "--manifest", "m.jsonl", "in"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(readFile(s / "out/0.txt"), "first\n");
    for (const char* dir : {"a", "b", "c"}) {
      EXPECT_FALSE(fs::exists(s / "out" / dir / "doc.txt")) << dir;
    }
    for (const char* reason : kReplaced) {
      EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    }
    EXPECT_EQ(inputLines(readFile(s / "m.jsonl")).size(), 84u);
  }
  {
    // --info reads the files as the walk found them, too.
    Scratch s("tree_swap_info");
    RunResult r = runOverATreeThatChanges(s, {"--info", "-r", "in"});
    EXPECT_EQ(r.status, 1) << r.err;
    for (const char* reason : kReplaced) {
      EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    }
    const std::string outside =
        host::sha256Hex(simpleDocument("not in the tree"));
    EXPECT_EQ(r.out.find(outside), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(host::sha256Hex(simpleDocument("first"))),
              std::string::npos)
        << r.out;
  }
}

// A manifest that cannot grow (here a file-size limit) ends with its last
// whole line: the line cut short is taken back, the run fails and says why,
// and no line follows.
TEST(TargetsTest, AManifestLineThatCannotBeWrittenWholeIsTakenBack) {
  Scratch s("manifest_full");
  for (int i = 0; i < 6; ++i) {
    writeFile(s / ("d" + std::to_string(i) + ".wps"),
              simpleDocument("document " + std::to_string(i)));
  }
  // Blocks of 512 bytes: room for a few lines of about 700 bytes each.
  RunResult r = s.run(
      "-j 1 -o out --manifest m.jsonl d0.wps d1.wps d2.wps d3.wps d4.wps "
      "d5.wps");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> all = inputLines(readFile(s / "m.jsonl"));
  ASSERT_EQ(all.size(), 6u);
  fs::remove_all(s / "out");
  const std::string command =
      "cd " + quote(s.dir().string()) + " && (ulimit -f 5; " +
      quote(mswconv()) +
      " -j 1 -o out --manifest m.jsonl d0.wps d1.wps d2.wps d3.wps d4.wps "
      "d5.wps) 2>.err; echo $? >.status";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readFile(s / ".status"), "1\n");
  const std::string manifest = readFile(s / "m.jsonl");
  ASSERT_FALSE(manifest.empty());
  EXPECT_EQ(manifest.back(), '\n');
  const std::vector<std::string> kept = inputLines(manifest);
  ASSERT_LT(kept.size(), all.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].substr(0, 60), all[i].substr(0, 60)) << i;
  }
  EXPECT_LE(manifest.size(), 5u * 512);
  const std::string err = readFile(s / ".err");
  EXPECT_NE(err.find("mswconv: cannot write m.jsonl: File too large"),
            std::string::npos)
      << err;
}

// An extracted object never takes the manifest's place.
TEST(TargetsTest, AnObjectAtTheManifestsPlaceIsRefused) {
  Scratch s("object_manifest");
  fs::copy_file(examplesDir() / "picture.wps", s / "picture.wps");
  fs::create_directories(s / "objs");
  RunResult r = s.run(
      "--extract-objects objs --manifest objs/object-0.bmp -o picture.txt "
      "picture.wps");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("objs/object-0.bmp is the manifest"), std::string::npos)
      << r.err;
  const std::vector<std::string> manifest =
      inputLines(readFile(s / "objs/object-0.bmp"));
  ASSERT_EQ(manifest.size(), 1u);
  EXPECT_NE(manifest[0].find("\"status\":\"failed\""), std::string::npos);
  EXPECT_FALSE(fs::exists(s / "picture.txt"));
}

// Interrupted anywhere, a batch leaves each document's objects with its
// output or neither, and no temporary folder.
TEST(TargetsTest, AnInterruptLeavesObjectsOnlyWithTheirDocument) {
  Scratch s("interrupt_objects");
  constexpr int kInputs = 400;
  std::vector<std::string> args = {
      "mswconv", "-q", "-j", "8", "-o", "out", "--extract-objects", "objs"};
  for (int i = 0; i < kInputs; ++i) {
    std::string name = "p" + std::to_string(i) + ".wps";
    fs::copy_file(examplesDir() / "picture.wps", s / name);
    args.push_back(name);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (int signal : {SIGINT, SIGTERM, SIGINT}) {
    fs::remove_all(s / "out");
    fs::remove_all(s / "objs");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::chdir(s.dir().c_str()) != 0) ::_exit(100);
      ::execv(mswconv().c_str(), argv.data());
      ::_exit(101);
    }
    size_t seen = 0;
    for (int i = 0; i < 5000 && seen < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::error_code ec;
      seen = 0;
      for (fs::directory_iterator it(s / "objs", ec), end; !ec && it != end;
           it.increment(ec)) {
        ++seen;
      }
    }
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::set<std::string> outputs, folders;
    std::error_code ec;
    for (fs::directory_iterator it(s / "out", ec), end; !ec && it != end;
         it.increment(ec)) {
      outputs.insert(it->path().stem().string());
    }
    for (fs::directory_iterator it(s / "objs", ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      ASSERT_EQ(name[0], 'p') << "left behind: " << name;
      EXPECT_TRUE(fs::exists(it->path() / "object-0.bmp")) << name;
      folders.insert(name);
    }
    EXPECT_EQ(outputs, folders);
    EXPECT_FALSE(outputs.empty());
  }
}

// A document that fails part way writes nothing to standard output, nor to
// a FIFO written in place.
TEST(TargetsTest, AFailedConversionWritesNothingToStandardOutput) {
  Scratch s("stdout_failure");
  // The header promises twice the text there is: the fill runs into the
  // end of the stream part way, after the writer has begun.
  auto longContent = simpleContent(std::string(100000, 'x'));
  writeFile(s / "broken.wps",
            patchedDocument(longContent, [](std::vector<uint8_t>& m) {
              uint32_t end = m[38] | m[39] << 8 | m[40] << 16 | m[41] << 24;
              tools::putU32(m, 38, end + 100000);
            }));
  for (const char* format : {"json", "html", "text"}) {
    SCOPED_TRACE(format);
    RunResult r = s.run(std::string("-t ") + format + " broken.wps");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("broken.wps: conversion failed at "),
              std::string::npos)
        << r.err;
  }
  ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0);
  FifoReader got(s / "fifo");
  RunResult r = s.run("-t json -o fifo broken.wps");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(got.get(), "");
}

// On POSIX a backslash is a character of a name.
TEST(TargetsTest, ABackslashIsPartOfAName) {
  Scratch s("backslash");
  fs::copy_file(examplesDir() / "letter.wps", s / "my\\doc.wps");
  RunResult r = s.run("-o outdir/ " + quote("my\\doc.wps"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.files("outdir"), (std::vector<std::string>{"my\\doc.txt"}));
}

// Standard input that is no compound file is "not-compound", as the same
// bytes in a file; the manifest names the libraries by normal paths.
TEST(TargetsTest, StandardInputInfoAndLibraryPaths) {
  Scratch s("small_things");
  writeFile(s / "notes.txt", std::string("plain text, not a document\n"));
  RunResult r = s.run("--info -", (s / "notes.txt").string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"kind\":\"not-compound\""), std::string::npos)
      << r.out;
  RunResult file = s.run("--info notes.txt");
  EXPECT_NE(file.out.find("\"kind\":\"not-compound\""), std::string::npos);
  r = s.run("-o out.txt --manifest m.jsonl " + quote(letter()));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string manifest = readFile(s / "m.jsonl");
  EXPECT_EQ(manifest.find("/../"), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("/./"), std::string::npos) << manifest;
}

// Damaged copies in a tree get the status they get when named alone, with
// and without --salvage; a damaged compound file that gives no sign of
// being a document is skipped with its reason; every regular file walked
// is hashed in the manifest.
TEST(TargetsTest, DamagedDocumentsInATreeAreConvertedAsWhenNamed) {
  Scratch s("damaged_tree");
  fs::create_directories(s / "dmg");
  const std::string letterBytes = readFile(examplesDir() / "letter.wps");
  writeFile(s / "dmg/letter-3000.wps", letterBytes.substr(0, 3000));
  writeFile(s / "dmg/LETTER-2048.WPS", letterBytes.substr(0, 2048));
  std::vector<uint8_t> works4 =
      tools::composeDocument(damaged::realLike(11, tools::Variant::fe06, 3));
  ASSERT_GT(works4.size(), 3000u);
  works4.resize(3000);
  writeFile(s / "dmg/headed.wps", works4);
  std::string inverted = readFile(examplesDir() / "letter-works3.wps");
  for (size_t i = 1200; i < 1300; ++i)
    inverted[i] = static_cast<char>(~inverted[i]);
  writeFile(s / "dmg/inverted.wps", inverted);
  // Named otherwise, found by the "MN0" its directory still names.
  writeFile(s / "dmg/letter-3000.bak", letterBytes.substr(0, 3000));
  // A damaged compound file of another kind, and not named as a document.
  std::vector<uint8_t> later =
      cfb::writeCompoundFile({{"CONTENTS", std::vector<uint8_t>(600, 'x')}});
  later.resize(1100);
  writeFile(s / "dmg/later.bin", later);

  const std::vector<std::string> documents = {"LETTER-2048.WPS", "headed.wps",
                                              "inverted.wps", "letter-3000.bak",
                                              "letter-3000.wps"};
  for (const char* salvage : {"", "--salvage "}) {
    SCOPED_TRACE(salvage);
    fs::remove_all(s / "out");
    RunResult tree = s.run(std::string("-r -t odt ") + salvage +
                           "-o out --manifest m.jsonl dmg");
    std::map<std::string, std::string> inTree;
    for (const std::string& line : inputLines(readFile(s / "m.jsonl"))) {
      const size_t at = line.find("\"path\":\"dmg/") + 12;
      const std::string name = line.substr(at, line.find('"', at) - at);
      const size_t st = line.find("\"status\":\"") + 10;
      inTree[name] = line.substr(st, line.find('"', st) - st);
      EXPECT_NE(line.find("\"sha256\":\""), std::string::npos) << line;
    }
    for (const std::string& name : documents) {
      RunResult alone =
          s.run(std::string("-t odt ") + salvage +
                "-o alone.odt --manifest a.jsonl dmg/" + quote(name));
      const std::string line = readFile(s / "a.jsonl");
      const size_t st = line.find("\"status\":\"") + 10;
      EXPECT_EQ(inTree[name], line.substr(st, line.find('"', st) - st)) << name;
      EXPECT_NE(inTree[name], "skipped") << name;
    }
    EXPECT_EQ(inTree["later.bin"], "skipped");
    EXPECT_NE(readFile(s / "m.jsonl")
                  .find("\"reason\":\"a damaged compound file that could not "
                        "be identified\""),
              std::string::npos);
    EXPECT_EQ(tree.status, 1) << tree.err;
  }
}

// The statuses of a manifest's lines, by the name of each input.
std::map<std::string, std::string> statuses(const std::string& manifest) {
  std::map<std::string, std::string> out;
  for (const std::string& line : inputLines(manifest)) {
    const size_t at = line.find("\"path\":\"") + 8;
    std::string path = line.substr(at, line.find('"', at) - at);
    path = path.substr(path.rfind('/') + 1);
    const size_t st = line.find("\"status\":\"") + 10;
    out[path] = line.substr(st, line.find('"', st) - st);
  }
  return out;
}

// Over many damaged copies (cut short, tables flipped, chains broken), a
// tree gives each the status it gets named, with and without --salvage.
TEST(TargetsTest, EveryDamagedCopyInATreeAsNamed) {
  Scratch s("damaged_many");
  fs::create_directories(s / "dmg");
  std::string names;
  int n = 0;
  auto add = [&](const std::vector<uint8_t>& file) {
    const std::string name = "copy" + std::to_string(n++) + ".wps";
    writeFile(s / "dmg" / name, file);
    names += " dmg/" + name;
  };
  for (const damaged::Document& doc : damaged::realLikeDocuments()) {
    for (double share : {0.15, 0.35, 0.55, 0.75, 0.95}) {
      add(damaged::truncated(doc.file, share));
    }
    add(damaged::tablesFlipped(doc.file, 6, 17));
    add(damaged::chainBroken(doc.file, 0.5, true));
    add(damaged::chainBroken(doc.file, 0.3, false));
  }
  for (const char* salvage : {"", "--salvage "}) {
    SCOPED_TRACE(salvage);
    fs::remove_all(s / "out");
    s.run(std::string("-r ") + salvage + "-o out --manifest tree.jsonl dmg");
    fs::remove_all(s / "named");
    s.run(std::string(salvage) + "-o named --manifest named.jsonl" + names);
    const auto tree = statuses(readFile(s / "tree.jsonl"));
    const auto named = statuses(readFile(s / "named.jsonl"));
    ASSERT_EQ(named.size(), static_cast<size_t>(n));
    EXPECT_EQ(tree, named);
  }
}

// A chain of `levels` directories "d" below `root`, made and removed by
// handles: deeper than paths reach, and than std::filesystem removes.
void makeChain(const fs::path& root, int levels, const std::string& bottom,
               const std::string& bytes) {
  int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  for (int level = 0; level < levels; ++level) {
    ASSERT_EQ(::mkdirat(at, "d", 0755), 0);
    int below = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = below;
    ASSERT_GE(at, 0);
  }
  int file = ::openat(at, bottom.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::write(file, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  ::close(file);
  ::close(at);
}

void removeChain(const fs::path& root, const std::string& bottom) {
  std::vector<int> held{::open(root.c_str(), O_RDONLY | O_DIRECTORY)};
  for (int fd;
       held.back() >= 0 &&
       (fd = ::openat(held.back(), "d", O_RDONLY | O_DIRECTORY)) >= 0;) {
    held.push_back(fd);
  }
  if (held.back() >= 0) ::unlinkat(held.back(), bottom.c_str(), 0);
  for (size_t i = held.size(); i-- > 0;) {
    if (i + 1 < held.size()) ::unlinkat(held[i], "d", AT_REMOVEDIR);
    if (held[i] >= 0) ::close(held[i]);
  }
}

// A tree deeper than any output path can reach is walked down to 4,096
// directories and fails cleanly there, with the reason; what lies above is
// converted. (Made in memory where the system has a tmpfs for it: thousands
// of directories are slow to make and remove on a busy disk.)
TEST(TargetsTest, AVeryDeepTreeFailsCleanlyPastItsLimit) {
  Scratch s("very_deep");
  const fs::path shm = "/dev/shm";
  const fs::path deep =
      fs::is_directory(shm)
          ? shm / ("mswconv_test_very_deep_" + std::to_string(::getpid()))
          : s / "deep";
  fs::remove_all(deep);
  fs::create_directories(deep);
  const std::string document = readFile(examplesDir() / "letter.wps");
  writeFile(deep / "top.wps", document);
  makeChain(deep, 4100, "bottom.wps", document);
  RunResult r =
      s.run("-q -r -o out --manifest m.jsonl " + quote(deep.string()));
  removeChain(deep, "bottom.wps");
  fs::remove_all(deep);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(readFile(s / "out/top.txt"), s.run(quote(letter())).out);
  const std::vector<std::string> got = inputLines(readFile(s / "m.jsonl"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find("\"status\":\"failed\",\"reason\":\"cannot read the "
                        "directory: more than 4096 directories deep\""),
            std::string::npos)
      << got[0].substr(got[0].size() - 300);
}

}  // namespace
}  // namespace msw::test
