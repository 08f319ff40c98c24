// Files by path: what is not a regular file is refused at once, a file that
// shrinks while it is read gives failed reads (never a signal), and the
// diagnostic entry says which of these it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "container/cfb_writer.h"
#include "container_fixture.h"

namespace msw::test {
namespace {

struct Diagnosis {
  int32_t code;
  std::string reason;
};

Diagnosis diagnose(const ContainerSource& source, const char* stream) {
  CountingMemory memory;
  char reason[128] = "unwritten";
  int32_t code =
      qzolefioDiagnose(&source, memory.host(), stream, reason, sizeof reason);
  EXPECT_TRUE(memory.balanced());
  return {code, reason};
}

// A FIFO without a writer would block an ordinary open for ever.
TEST(PathSource, RefusesWhatIsNotARegularFile) {
  std::string fifo = ::testing::TempDir() + "container_path_fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  for (const std::string& path :
       {fifo, ::testing::TempDir(), std::string("/dev/null")}) {
    CountingMemory memory;
    ContainerIo io = containerTable();
    ContainerSource source = pathSource(path);
    EXPECT_EQ(io.open(&source, memory.host()), nullptr) << path;
    EXPECT_TRUE(memory.balanced());
    Diagnosis d = diagnose(source, "MN0");
    EXPECT_EQ(d.code, MSW_CONTAINER_NOT_REGULAR) << path;
    EXPECT_EQ(d.reason, "not a regular file") << path;
  }
  ::unlink(fifo.c_str());
}

TEST(PathSource, DiagnosisOfAFileThatCannotBeRead) {
  std::string missing = ::testing::TempDir() + "container_path_missing.wps";
  ::unlink(missing.c_str());
  Diagnosis d = diagnose(pathSource(missing), "MN0");
  EXPECT_EQ(d.code, MSW_CONTAINER_UNREADABLE);
  EXPECT_EQ(d.reason, std::strerror(ENOENT));

  std::string empty = writeTempFile({}, "empty.wps");
  ASSERT_FALSE(empty.empty());
  d = diagnose(pathSource(empty), nullptr);
  EXPECT_EQ(d.code, MSW_CONTAINER_NOT_COMPOUND);
  EXPECT_EQ(d.reason, "no compound-file signature");
}

TEST(Diagnose, HealthyFileAndTheReasonBuffer) {
  std::vector<uint8_t> file =
      cfb::writeCompoundFile({{"MN0", patterned(6000, 1)}});
  ContainerSource source = memorySource(file);
  EXPECT_EQ(diagnose(source, nullptr).code, MSW_CONTAINER_OK);
  EXPECT_EQ(diagnose(source, "mn0").code, MSW_CONTAINER_OK);
  Diagnosis d = diagnose(source, "MN1");
  EXPECT_EQ(d.code, MSW_CONTAINER_NO_STREAM);
  EXPECT_EQ(d.reason, "no stream of that name");

  CountingMemory memory;
  char reason[8] = "1234567";
  EXPECT_EQ(qzolefioDiagnose(&source, memory.host(), "MN1", reason, 5),
            MSW_CONTAINER_NO_STREAM);
  EXPECT_STREQ(reason, "no s") << "cut to the buffer, with its zero";
  EXPECT_STREQ(reason + 5, "67");
  std::strcpy(reason, "1234567");
  qzolefioDiagnose(&source, memory.host(), "MN1", reason, 0);
  EXPECT_STREQ(reason, "1234567") << "a buffer of 0 bytes is not written";
  EXPECT_EQ(qzolefioDiagnose(&source, memory.host(), "MN1", nullptr, 64),
            MSW_CONTAINER_NO_STREAM);
  EXPECT_EQ(qzolefioDiagnose(nullptr, memory.host(), "MN0", reason, 8),
            MSW_CONTAINER_UNREADABLE);
  EXPECT_EQ(qzolefioDiagnose(&source, nullptr, "MN0", reason, 8),
            MSW_CONTAINER_NO_MEMORY);
  EXPECT_TRUE(memory.balanced());
}

// Large enough that most of the stream lies beyond what opening has read.
std::vector<uint8_t> bigStream() { return patterned(3u << 20, 9); }

// Cut between open and read, at the start, inside the header's sector, and
// half way: the reads that reach past the cut fail, the bytes before it are
// right, and closing frees everything.
TEST(PathSource, FileThatShrinksGivesFailedReads) {
  const std::vector<uint8_t> mn0 = bigStream();
  const std::vector<uint8_t> file =
      cfb::writeCompoundFile({{"MN0", mn0}, {"MM", patterned(14, 2)}}, 3);
  for (off_t cut : {off_t{0}, off_t{300}, static_cast<off_t>(mn0.size() / 2)}) {
    std::string path = writeTempFile(file, "shrinks.wps");
    ASSERT_FALSE(path.empty());
    CountingMemory memory;
    ContainerIo io = containerTable();
    ContainerSource source = pathSource(path);
    ContainerHandle handle = io.open(&source, memory.host());
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(io.openStream(handle, "MN0"), 0);
    ASSERT_EQ(::truncate(path.c_str(), cut), 0) << std::strerror(errno);

    std::vector<uint8_t> buffer(3072);
    std::vector<uint8_t> got;
    int32_t result = 0;
    while ((result = io.read(handle, buffer.data(), 3072)) == 3072) {
      got.insert(got.end(), buffer.begin(), buffer.end());
    }
    EXPECT_EQ(result, -1) << "cut at " << cut;
    EXPECT_EQ(io.tell(handle), static_cast<int32_t>(got.size()))
        << "a failed read moved the position";
    EXPECT_LT(got.size(), mn0.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), mn0.begin()));
    // One large read takes the other path, straight into the buffer.
    std::vector<uint8_t> whole(mn0.size());
    ASSERT_EQ(io.seek(handle, 0, MSW_SEEK_SET), 0);
    EXPECT_EQ(io.read(handle, whole.data(), static_cast<int32_t>(whole.size())),
              -1);
    io.close(handle);
    EXPECT_TRUE(memory.balanced());
  }
}

// Reads that jump between two far parts of a file, as object reads between
// text fills do, and reads of every size around the block edges.
TEST(PathSource, ScatteredReadsMatchTheStream) {
  const std::vector<uint8_t> mn0 = bigStream();
  const std::vector<uint8_t> object = patterned(700000, 4);
  std::string path = writeTempFile(
      cfb::writeCompoundFile({{"MN0", mn0}, {"VuruzudObject1", object}}, 4),
      "scattered.wps");
  ASSERT_FALSE(path.empty());
  CountingMemory memory;
  ContainerIo io = containerTable();
  ContainerSource source = pathSource(path);
  ContainerHandle text = io.open(&source, memory.host());
  ASSERT_NE(text, nullptr);
  ContainerHandle other = io.duplicate(text);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(io.openStream(text, "MN0"), 0);
  ASSERT_EQ(io.openObjectStream(other, "VuruzudObject1", 2),
            static_cast<int32_t>(object.size()));
  const int32_t widths[] = {1,    511,  512,    1023,   1024,   1025,
                            3072, 4096, 262143, 262144, 262145, 300000};
  std::vector<uint8_t> buffer(300000);
  uint32_t x = 1;
  auto pick = [&x](size_t below) {
    x = x * 1103515245u + 12345u;
    return static_cast<int32_t>((x >> 4) % below);
  };
  for (int round = 0; round < 240; ++round) {
    const int32_t width = widths[round % 12];
    const int32_t at = pick(mn0.size() - static_cast<size_t>(width));
    ASSERT_EQ(io.seek(text, at, MSW_SEEK_SET), at);
    ASSERT_EQ(io.read(text, buffer.data(), width), width);
    ASSERT_TRUE(
        std::equal(buffer.begin(), buffer.begin() + width, mn0.begin() + at))
        << "text at " << at << ", " << width << " bytes";
    const int32_t from = pick(object.size() - static_cast<size_t>(width));
    ASSERT_EQ(io.seek(other, from, MSW_SEEK_SET), from);
    ASSERT_EQ(io.read(other, buffer.data(), width), width);
    ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + width,
                           object.begin() + from))
        << "object at " << from << ", " << width << " bytes";
  }
  io.closeDuplicate(other);
  io.close(text);
  EXPECT_TRUE(memory.balanced());
}

}  // namespace
}  // namespace msw::test
