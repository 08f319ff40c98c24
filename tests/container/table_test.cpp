// The table's operations as the reader and the object handlers use them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "container/cfb_writer.h"
#include "container_fixture.h"
#include "support/compound_file.h"

namespace msw::test {
namespace {

using cfb::StreamSpec;

// Gives each test its own compound file, built in memory and opened through the function table.
// The file bytes and the source are members, so they outlive the handle that reads from them.
// Tests share nothing, and a stream selected in one cannot leak into the next.
class Table : public ::testing::Test {
 protected:
  void SetUp() override {
    // In the compound file format, streams below 4096 bytes normally live in the mini stream and
    // larger ones in regular sectors, so these lengths fall on both sides of that limit. The last
    // name has bytes above 7F, which the case-folding test needs.
    streams_ = {{"MN0", patterned(10000, 1)},
                {"MM", patterned(14, 2)},
                {"VuruzudObject1", patterned(900, 3)},
                {"VuruzudObject2", patterned(5000, 4)},
                {"Empty", {}},
                {"\xC9t\xE9", patterned(70, 5)}};
    file_ = cfb::writeCompoundFile(streams_, 3);
    source_ = memorySource(file_);
    handle_ = io_.open(&source_, memory_.host());
    // A fatal failure in SetUp makes googletest skip the test body, so tests can use handle_
    // without checking it.
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    // Close has to come before the balance check, because the handle holds host memory until then.
    io_.close(handle_);
    EXPECT_TRUE(memory_.balanced());
  }

  // Compares names exactly, unlike the table's own lookup. An unknown name gives an empty vector,
  // so a misspelt name in a test compares against no bytes instead of failing here.
  std::vector<uint8_t> bytesOf(const std::string& name) const {
    for (const StreamSpec& s : streams_) {
      if (s.name == name) return s.data;
    }
    return {};
  }

  std::vector<StreamSpec> streams_;
  std::vector<uint8_t> file_;
  ContainerSource source_{};
  CountingMemory memory_;
  ContainerIo io_ = containerTable();
  ContainerHandle handle_ = nullptr;
};

TEST_F(Table, FillLeavesTheUnusedSlotsNull) {
  ContainerIo io;
  // A non-zero pattern first, so a null slot afterwards proves that the fill wrote it rather than
  // that it happened to be zero.
  std::memset(&io, 0xAB, sizeof io);
  qzolefioFill(&io);
  EXPECT_EQ(io.unused9, nullptr);
  EXPECT_EQ(io.unused10, nullptr);
  EXPECT_EQ(io.unused11, nullptr);
  EXPECT_NE(io.openObjectStream, nullptr);
  EXPECT_NE(io.closeStream, nullptr);
}

TEST_F(Table, NamesMatchWithoutRegardToCase) {
  // The misses cover a bare prefix, a trailing space, the empty name, the root storage (an entry
  // but not a stream) and a name of 42 characters, longer than the 31 a directory entry can hold.
  struct Lookup {
    const char* name;
    bool found;
  } lookups[] = {{"MN0", true},
                 {"mn0", true},
                 {"vuruzudobject2", true},
                 {"\xE9T\xC9", true},
                 {"MN", false},
                 {"MN0 ", false},
                 {"", false},
                 {"Root Entry", false},
                 {"VuruzudObject1VuruzudObject1VuruzudObject1", false}};
  for (const Lookup& l : lookups) {
    EXPECT_EQ(io_.openStream(handle_, l.name) != 0, l.found) << l.name;
  }
}

TEST_F(Table, SeekFollowsItsOrigins) {
  ASSERT_NE(io_.openStream(handle_, "VuruzudObject1"), 0);
  // The steps run in order on one stream of 900 bytes, each starting where the last success ended.
  // From 130, moving by -200 would give -70 and is refused. Seeking past the end to 5000 is
  // allowed. From 0x7FFFFFFF one step more would overflow 32 bits and must fail, not wrap.
  struct Step {
    int32_t offset, origin, result;
  } steps[] = {
      {100, MSW_SEEK_SET, 100},
      {50, MSW_SEEK_CUR, 150},
      {-20, MSW_SEEK_CUR, 130},
      {-1, MSW_SEEK_SET, -1},
      {-200, MSW_SEEK_CUR, -1},
      {0, MSW_SEEK_END, 900},
      {-900, MSW_SEEK_END, 0},
      {-901, MSW_SEEK_END, -1},
      {5000, MSW_SEEK_SET, 5000},
      {0, 3, -1},
      {0x7FFFFFFF, MSW_SEEK_SET, 0x7FFFFFFF},
      {1, MSW_SEEK_CUR, -1},
  };
  int32_t position = 0;
  for (const Step& s : steps) {
    EXPECT_EQ(io_.seek(handle_, s.offset, s.origin), s.result)
        << s.offset << " from " << s.origin;
    // Only a successful step moves the expected position, so tell is also checked after each
    // refusal.
    if (s.result >= 0) position = s.result;
    EXPECT_EQ(io_.tell(handle_), position) << "a failed seek moved it";
  }
}

TEST_F(Table, ReadIsShortOnlyAtTheEnd) {
  ASSERT_NE(io_.openStream(handle_, "VuruzudObject1"), 0);
  const std::vector<uint8_t> want = bytesOf("VuruzudObject1");
  std::vector<uint8_t> buffer(1000, 0xEE);
  ASSERT_EQ(io_.seek(handle_, 850, MSW_SEEK_SET), 850);
  // 900 - 850 leaves 50 bytes, so a request for 100 comes back short. Byte 50 of the buffer must
  // still hold the 0xEE fill.
  ASSERT_EQ(io_.read(handle_, buffer.data(), 100), 50);
  EXPECT_TRUE(
      std::equal(buffer.begin(), buffer.begin() + 50, want.begin() + 850));
  EXPECT_EQ(buffer[50], 0xEE) << "wrote past what it read";
  EXPECT_EQ(io_.tell(handle_), 900);
  EXPECT_EQ(io_.read(handle_, buffer.data(), 10), 0);
  // Past the end, a read gives 0 and leaves the position at 2000 instead of pulling it back to
  // 900.
  ASSERT_EQ(io_.seek(handle_, 2000, MSW_SEEK_SET), 2000);
  EXPECT_EQ(io_.read(handle_, buffer.data(), 10), 0);
  EXPECT_EQ(io_.tell(handle_), 2000);
  ASSERT_EQ(io_.seek(handle_, 0, MSW_SEEK_SET), 0);
  // A zero count is a valid read of nothing, while a negative count or a null buffer is an error.
  // None of them moves the position.
  EXPECT_EQ(io_.read(handle_, buffer.data(), 0), 0);
  EXPECT_EQ(io_.read(handle_, buffer.data(), -1), -1);
  EXPECT_EQ(io_.read(handle_, nullptr, 4), -1);
  EXPECT_EQ(io_.tell(handle_), 0);
}

TEST_F(Table, NothingSelectedRefusesPositionedCalls) {
  uint8_t byte = 0;
  // A newly opened handle has no stream selected, so positioned calls give -1, whereas closeStream
  // reports 0 for nothing closed.
  EXPECT_EQ(io_.seek(handle_, 0, MSW_SEEK_SET), -1);
  EXPECT_EQ(io_.tell(handle_), -1);
  EXPECT_EQ(io_.read(handle_, &byte, 1), -1);
  EXPECT_EQ(io_.closeStream(handle_, "MN0"), 0);
}

TEST_F(Table, FailedSelectionKeepsTheStreamBefore) {
  ASSERT_NE(io_.openStream(handle_, "MN0"), 0);
  ASSERT_EQ(io_.seek(handle_, 1234, MSW_SEEK_SET), 1234);
  EXPECT_EQ(io_.openStream(handle_, "Missing"), 0);
  EXPECT_EQ(io_.openObjectStream(handle_, "Missing", 2), 0);
  EXPECT_EQ(io_.tell(handle_), 1234);
  uint8_t byte = 0;
  // The position alone could survive on the wrong stream; reading the byte at 1234 shows that MN0
  // itself is still selected.
  ASSERT_EQ(io_.read(handle_, &byte, 1), 1);
  EXPECT_EQ(byte, bytesOf("MN0")[1234]);
}

TEST_F(Table, CloseStreamDeselectsOnlyTheNamedStream) {
  ASSERT_NE(io_.openStream(handle_, "MN0"), 0);
  EXPECT_EQ(io_.closeStream(handle_, "MM"), 0);
  // Position 0, not -1, shows that MN0 stayed selected after the close for another name.
  EXPECT_EQ(io_.tell(handle_), 0);
  EXPECT_NE(io_.closeStream(handle_, "mn0"), 0);
  EXPECT_EQ(io_.tell(handle_), -1);
  EXPECT_EQ(io_.closeStream(handle_, "MN0"), 0) << "closed twice";
}

TEST_F(Table, OpenObjectStreamSelectsAtZeroAndGivesTheSize) {
  ASSERT_NE(io_.openStream(handle_, "MN0"), 0);
  ASSERT_EQ(io_.seek(handle_, 300, MSW_SEEK_SET), 300);
  // Selecting an object drops MN0 and its position 300: the new stream starts at 0, and the return
  // value is its length.
  EXPECT_EQ(io_.openObjectStream(handle_, "VuruzudObject1", 2), 900);
  EXPECT_EQ(io_.tell(handle_), 0);
  uint8_t prefix[12];
  ASSERT_EQ(io_.read(handle_, prefix, 12), 12);
  EXPECT_TRUE(
      std::equal(prefix, prefix + 12, bytesOf("VuruzudObject1").begin()));
  EXPECT_EQ(io_.openObjectStream(handle_, "VuruzudObject2", 2), 5000);
  EXPECT_EQ(io_.openObjectStream(handle_, "VuruzudObject1", 1), 0)
      << "only mode 2 is known";
  // An empty stream has no positive size to report, so a caller that tests for a result above 0
  // treats it like a missing one.
  EXPECT_LE(io_.openObjectStream(handle_, "Empty", 2), 0);
  EXPECT_EQ(io_.openObjectStream(handle_, "Nope", 2), 0);
}

TEST_F(Table, DuplicatesKeepTheirOwnStreamAndPosition) {
  ContainerHandle object = io_.duplicate(handle_);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(io_.tell(object), -1) << "a duplicate starts with no stream";
  ASSERT_NE(io_.openStream(handle_, "MN0"), 0);
  ASSERT_EQ(io_.openObjectStream(object, "VuruzudObject2", 2), 5000);
  // The text conversion and an object read take turns, as they do between
  // fills.
  std::vector<uint8_t> text, data;
  std::vector<uint8_t> piece(333);
  // Forty turns run past both ends: 30 reads of 333 and one of 10 finish MN0, and 25 reads of 200
  // finish the object. The later reads give 0 and append nothing.
  for (int turn = 0; turn < 40; ++turn) {
    int32_t got = io_.read(handle_, piece.data(), 333);
    ASSERT_GE(got, 0);
    text.insert(text.end(), piece.begin(), piece.begin() + got);
    got = io_.read(object, piece.data(), 200);
    ASSERT_GE(got, 0);
    data.insert(data.end(), piece.begin(), piece.begin() + got);
  }
  EXPECT_EQ(text, bytesOf("MN0"));
  EXPECT_EQ(data, bytesOf("VuruzudObject2"));
  EXPECT_EQ(io_.closeStream(object, "VuruzudObject2"), 1);
  EXPECT_EQ(io_.tell(handle_), 10000) << "closing one touched the other";
  EXPECT_EQ(io_.closeDuplicate(object), 1);
  ASSERT_EQ(io_.seek(handle_, 0, MSW_SEEK_SET), 0);
  EXPECT_EQ(readToEnd(io_, handle_, 4096).bytes, bytesOf("MN0"));
}

TEST_F(Table, CloseDuplicateRefusesTheOpenedHandle) {
  EXPECT_EQ(io_.closeDuplicate(handle_), 0);
  EXPECT_EQ(io_.closeDuplicate(nullptr), 0);
  EXPECT_EQ(io_.duplicate(nullptr), nullptr);
  ASSERT_NE(io_.openStream(handle_, "MM"), 0) << "still usable";
}

TEST_F(Table, CloseReleasesDuplicatesLeftOpen) {
  ContainerHandle a = io_.duplicate(handle_);
  ContainerHandle b = io_.duplicate(handle_);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(io_.openStream(a, "MN0"), 0);
  ASSERT_NE(io_.openStream(b, "MM"), 0);
  // Closes a duplicate whose stream is still selected, without a closeStream first.
  EXPECT_EQ(io_.closeDuplicate(a), 1);
  // b stays open; TearDown's close must release it and its stream.
}

TEST(WorksFile, HoldsMn0MmAndTheObjectStreams) {
  std::vector<uint8_t> mn0 = patterned(3000, 9);
  std::vector<uint8_t> object = patterned(4500, 10);
  std::vector<uint8_t> file = worksFile(mn0, {{"VuruzudObject0", object}});
  CountingMemory memory;
  ContainerIo io = containerTable();
  ContainerSource source = memorySource(file);
  ContainerHandle handle = io.open(&source, memory.host());
  ASSERT_NE(handle, nullptr);
  const std::vector<uint8_t> mm = {0x4E, 0x44, 0, 0, 1, 0, 0,
                                   0,    0,    0, 0, 0, 0, 0};
  // Only the first element names its type; the others are converted to the pair deduced from it.
  for (const auto& [name, bytes] :
       {std::pair{"MN0", mn0}, {"MM", mm}, {"VuruzudObject0", object}}) {
    ASSERT_NE(io.openStream(handle, name), 0) << name;
    EXPECT_EQ(readToEnd(io, handle, 4096).bytes, bytes) << name;
  }
  io.close(handle);
  EXPECT_EQ(worksFile(mn0), worksFile(mn0, {}));
}

TEST(TableOpen, RefusesSourcesItCannotRead) {
  CountingMemory memory;
  ContainerIo io = containerTable();
  std::vector<uint8_t> file =
      cfb::writeCompoundFile({{"MN0", patterned(10, 1)}});
  ContainerSource good = memorySource(file);

  // Each bad source differs from a usable one in a single respect, so a refusal can be put down to
  // that alone.
  ContainerSource unknownKind = good;
  unknownKind.kind = 7;
  ContainerSource noData = good;
  noData.data = nullptr;
  ContainerSource noPath = pathSource("");
  noPath.path = nullptr;
  std::string missing = ::testing::TempDir() + "no_such_file.wps";
  ContainerSource missingPath = pathSource(missing);
  const ContainerSource* sources[] = {nullptr, &unknownKind, &noData, &noPath,
                                      &missingPath};
  for (const ContainerSource* source : sources) {
    EXPECT_EQ(io.open(source, memory.host()), nullptr);
  }
  EXPECT_EQ(io.open(&good, nullptr), nullptr);
  HostMemory noAlloc = *memory.host();
  noAlloc.alloc = nullptr;
  EXPECT_EQ(io.open(&good, &noAlloc), nullptr);
  // A refused open must give back whatever it had allocated before it failed.
  EXPECT_TRUE(memory.balanced());
}

}  // namespace
}  // namespace msw::test
