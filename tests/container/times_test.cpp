// qzolefioEntryTimes: the times a directory entry records, as the writer set
// them, for the root storage and for a stream of the root.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "container/cfb_writer.h"
#include "container_fixture.h"

namespace msw::test {
namespace {

uint64_t modified(const ContainerTimes& t) {
  return uint64_t{t.modifiedHigh} << 32 | t.modifiedLow;
}
uint64_t created(const ContainerTimes& t) {
  return uint64_t{t.createdHigh} << 32 | t.createdLow;
}

// 2024-03-05 14:30:00 UTC.
constexpr uint64_t kSaved = 133541226000000000ull;

TEST(EntryTimes, TheRootsTimesAreThoseTheWriterSet) {
  for (unsigned version : {3u, 4u}) {
    SCOPED_TRACE(version);
    std::vector<uint8_t> file = cfb::writeCompoundFile(
        {{"MN0", patterned(700, 1)}}, version, {kSaved - 600000000, kSaved});
    ContainerSource source = memorySource(file);
    CountingMemory memory;
    ContainerTimes times;
    std::memset(&times, 0xAB, sizeof times);
    EXPECT_EQ(qzolefioEntryTimes(&source, memory.host(), nullptr, &times),
              MSW_CONTAINER_OK);
    EXPECT_EQ(modified(times), kSaved);
    EXPECT_EQ(created(times), kSaved - 600000000);
    // A stream of the root records none here.
    EXPECT_EQ(qzolefioEntryTimes(&source, memory.host(), "mn0", &times),
              MSW_CONTAINER_OK);
    EXPECT_EQ(modified(times), 0u);
    EXPECT_EQ(created(times), 0u);
    EXPECT_TRUE(memory.balanced());
  }
}

TEST(EntryTimes, NoTimesAndFailuresGiveZeroesAndTheCode) {
  std::vector<uint8_t> file =
      cfb::writeCompoundFile({{"MN0", patterned(10, 2)}});
  ContainerSource source = memorySource(file);
  CountingMemory memory;
  ContainerTimes times{1, 2, 3, 4};
  EXPECT_EQ(qzolefioEntryTimes(&source, memory.host(), nullptr, &times),
            MSW_CONTAINER_OK);
  EXPECT_EQ(modified(times), 0u);

  times = {1, 2, 3, 4};
  EXPECT_EQ(qzolefioEntryTimes(&source, memory.host(), "Nothing", &times),
            MSW_CONTAINER_NO_STREAM);
  EXPECT_EQ(modified(times) | created(times), 0u);

  std::vector<uint8_t> notCompound(512, 'x');
  ContainerSource plain = memorySource(notCompound);
  times = {1, 2, 3, 4};
  EXPECT_EQ(qzolefioEntryTimes(&plain, memory.host(), nullptr, &times),
            MSW_CONTAINER_NOT_COMPOUND);
  EXPECT_EQ(modified(times) | created(times), 0u);
  EXPECT_EQ(qzolefioEntryTimes(&source, memory.host(), nullptr, nullptr),
            MSW_CONTAINER_NO_MEMORY);
  EXPECT_TRUE(memory.balanced());

  // Every allocation refused in turn: a code, and nothing kept.
  for (size_t failAt = 1; failAt < 12; ++failAt) {
    CountingMemory refusing;
    refusing.failAt = failAt;
    qzolefioEntryTimes(&source, refusing.host(), "MN0", &times);
    EXPECT_TRUE(refusing.balanced()) << failAt;
  }
}

}  // namespace
}  // namespace msw::test
