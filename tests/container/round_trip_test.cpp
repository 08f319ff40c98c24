// Files from the writer read back through the table, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfb_image.h"
#include "container/cfb_writer.h"
#include "container_fixture.h"

namespace msw::test {
namespace {

using cfb::StreamSpec;

// The index gives each stream both its name and its pattern seed. Distinct names matter because
// the writer throws on two names that differ only in case.
std::vector<StreamSpec> streamsOfSizes(const std::vector<size_t>& sizes) {
  std::vector<StreamSpec> streams;
  for (size_t i = 0; i < sizes.size(); ++i) {
    streams.push_back({"Stream" + std::to_string(i),
                       patterned(sizes[i], static_cast<uint32_t>(i))});
  }
  return streams;
}

// One writer input: the streams to store and the format version, where 3 means 512-byte sectors
// and 4 means 4096-byte sectors. The name becomes part of the test's name.
struct RoundTripCase {
  const char* name;
  unsigned version;
  std::vector<StreamSpec> streams;
};

// Sizes sit on both sides of the format's edges: 63, 64 and 65 around a 64-byte mini sector, 4095
// and 4096 around the cutoff below which a stream lives in the mini stream. The 8 MiB case runs in
// version 3 only: it fills 16384 sectors of 512 bytes, and at 128 entries per FAT sector that
// takes at least 128 FAT sectors. Version 4 would need only a few, which the header can list by
// itself.
std::vector<RoundTripCase> roundTripCases() {
  std::vector<RoundTripCase> cases;
  for (unsigned version : {3u, 4u}) {
    std::string v = "_v" + std::to_string(version);
    cases.push_back({"mini_stream_sizes", version,
                     streamsOfSizes({0, 1, 63, 64, 65, 1000, 4095})});
    cases.push_back({"sizes_around_the_cutoff", version,
                     streamsOfSizes({4095, 4096, 4097, 3 * 4096 + 1, 300000})});
    std::vector<size_t> many;
    // Gives 300 different sizes from 0 to 5994, wrapping once: i = 162 gives 5994, i = 163 gives
    // 6031 % 6000 = 31. Small and large streams therefore alternate in runs within one file.
    for (size_t i = 0; i < 300; ++i) many.push_back(i * 37 % 6000);
    cases.push_back({"three_hundred_streams", version, streamsOfSizes(many)});
  }
  // More than 109 FAT sectors: the FAT's list continues in a DIFAT sector.
  cases.push_back(
      {"fat_listed_past_the_header", 3, streamsOfSizes({8u << 20, 100})});
  return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundTripCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, EveryStreamReadsBackExactly) {
  const RoundTripCase& c = GetParam();
  std::vector<uint8_t> file = cfb::writeCompoundFile(c.streams, c.version);
  ASSERT_EQ(file.size() % (c.version == 3 ? 512 : 4096), 0u);
  CountingMemory memory;
  ContainerIo io = containerTable();
  ContainerSource source = memorySource(file);
  ContainerHandle handle = io.open(&source, memory.host());
  ASSERT_NE(handle, nullptr);
  for (const StreamSpec& s : c.streams) {
    // 777 is no multiple of 64 or 512, so pieces start and end inside sectors; 12293 spans three
    // version 4 sectors and 5 bytes more. The stream is opened again for each width, which must
    // put the position back at 0.
    for (int32_t chunk : {777, 4096 * 3 + 5}) {
      // Nonzero means success here, not a length: the stream of 0 bytes must open too.
      ASSERT_NE(io.openStream(handle, s.name.c_str()), 0) << s.name;
      ReadResult got = readToEnd(io, handle, chunk);
      ASSERT_TRUE(got.ok) << s.name;
      ASSERT_EQ(got.bytes, s.data) << s.name << " in pieces of " << chunk;
      EXPECT_EQ(io.tell(handle), static_cast<int32_t>(s.data.size()));
    }
  }
  io.close(handle);
  EXPECT_TRUE(memory.balanced());
}

INSTANTIATE_TEST_SUITE_P(
    Writer, RoundTrip, ::testing::ValuesIn(roundTripCases()),
    [](const ::testing::TestParamInfo<RoundTripCase>& param) {
      // Test names must be unique within the suite, and the first three case names occur once per
      // version, so the version is appended.
      return std::string(param.param.name) + "_v" +
             std::to_string(param.param.version);
    });

// Each logical sector moved to the far end of the chain, so no two
// neighbours in the stream are neighbours in the file.
std::vector<uint8_t> reverseChain(std::vector<uint8_t> file,
                                  const std::string& name) {
  CfbImage image(std::move(file));
  std::vector<uint32_t> chain = image.chain(image.start(name));
  const size_t n = chain.size();
  const size_t bytes = image.sectorBytes();
  // All sectors are copied out before any is written back, since source and target are the same
  // set of sectors and writing in place would overwrite data still to be moved.
  std::vector<std::vector<uint8_t>> sectors;
  for (uint32_t s : chain) {
    auto at = image.bytes.begin() + static_cast<long>(image.sectorAt(s));
    sectors.emplace_back(at, at + static_cast<long>(bytes));
  }
  // With chain 10, 11, 12, logical sector 0 goes to 12, 1 to 11 and 2 to 10, and the links become
  // 12 to 11 to 10 to end of chain (0xFFFFFFFE). The chain must hold at least one sector.
  for (size_t k = 0; k < n; ++k) {
    uint32_t physical = chain[n - 1 - k];
    std::copy(
        sectors[k].begin(), sectors[k].end(),
        image.bytes.begin() + static_cast<long>(image.sectorAt(physical)));
    image.setNext(physical, k + 1 < n ? chain[n - 2 - k] : 0xFFFFFFFEu);
  }
  // Offset 0x74 of a directory entry is the stream's start sector, which is now the old last one.
  image.setU32(image.entry(name) + 0x74, chain[n - 1]);
  return image.bytes;
}

// The same for the mini sectors of a small stream; the writer's mini stream
// lies in contiguous sectors, so mini sector m is at a fixed distance.
std::vector<uint8_t> reverseMiniChain(std::vector<uint8_t> file,
                                      const std::string& name) {
  CfbImage image(std::move(file));
  // The root entry's start sector is where the mini stream begins; mini sector m then lies 64 * m
  // bytes further on.
  size_t miniBase = image.sectorAt(image.u32(image.entry(0) + 0x74));
  std::vector<uint32_t> chain;
  // Values from 0xFFFFFFFA up are markers rather than sector numbers, so the end-of-chain mark
  // stops the walk.
  for (uint32_t m = image.start(name); m < 0xFFFFFFFAu; m = image.miniNext(m)) {
    chain.push_back(m);
  }
  const size_t n = chain.size();
  std::vector<std::vector<uint8_t>> minis;
  for (uint32_t m : chain) {
    auto at = image.bytes.begin() + static_cast<long>(miniBase + 64 * m);
    minis.emplace_back(at, at + 64);
  }
  for (size_t k = 0; k < n; ++k) {
    uint32_t physical = chain[n - 1 - k];
    std::copy(
        minis[k].begin(), minis[k].end(),
        image.bytes.begin() + static_cast<long>(miniBase + 64 * physical));
    image.setMiniNext(physical, k + 1 < n ? chain[n - 2 - k] : 0xFFFFFFFEu);
  }
  image.setU32(image.entry(name) + 0x74, chain[n - 1]);
  return image.bytes;
}

TEST(RoundTrip, ScatteredSectorsReadInStreamOrder) {
  for (unsigned version : {3u, 4u}) {
    // 50000 bytes lie above the cutoff and 3000 below it, so each helper gets a stream of the kind
    // it can rearrange. Reversing Big leaves the mini stream's own sectors contiguous, as
    // reverseMiniChain requires.
    std::vector<StreamSpec> streams = {{"Big", patterned(50000, 1)},
                                       {"Small", patterned(3000, 2)}};
    std::vector<uint8_t> file = reverseMiniChain(
        reverseChain(cfb::writeCompoundFile(streams, version), "Big"), "Small");
    CountingMemory memory;
    ContainerIo io = containerTable();
    ContainerSource source = memorySource(file);
    ContainerHandle handle = io.open(&source, memory.host());
    ASSERT_NE(handle, nullptr);
    for (const StreamSpec& s : streams) {
      // 70000 exceeds both streams, so a single request has to cross all the breaks in the chain.
      for (int32_t chunk : {1, 100, 70000}) {
        ASSERT_NE(io.openStream(handle, s.name.c_str()), 0);
        ReadResult got = readToEnd(io, handle, chunk);
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.bytes, s.data) << s.name << " v" << version;
      }
    }
    io.close(handle);
    EXPECT_TRUE(memory.balanced());
  }
}

TEST(RoundTrip, PathSourceReadsTheSameBytes) {
  // One stream in ordinary sectors and one in the mini stream, so both ways of reading go through
  // the path source.
  std::vector<StreamSpec> streams = {{"MN0", patterned(20000, 7)},
                                     {"MM", patterned(14, 8)}};
  std::string path =
      writeTempFile(cfb::writeCompoundFile(streams, 3), "file.wps");
  ASSERT_FALSE(path.empty());
  CountingMemory memory;
  ContainerIo io = containerTable();
  ContainerSource source = pathSource(path);
  ContainerHandle handle = io.open(&source, memory.host());
  ASSERT_NE(handle, nullptr);
  for (const StreamSpec& s : streams) {
    ASSERT_NE(io.openStream(handle, s.name.c_str()), 0);
    EXPECT_EQ(readToEnd(io, handle, 4096).bytes, s.data);
  }
  io.close(handle);
  EXPECT_TRUE(memory.balanced());
}

// Tolerated quirks of real writers.
TEST(RoundTrip, VersionThreeIgnoresTheHighHalfOfSizes) {
  std::vector<StreamSpec> streams = {{"MN0", patterned(5000, 3)}};
  CfbImage image(cfb::writeCompoundFile(streams, 3));
  // Offset 0x7C is the upper half of the entry's 64-bit size. If it counted, the stream would seem
  // far larger than the file; openObjectStream returns the size, so 5000 shows that only the lower
  // half was used.
  image.setU32(image.entry("MN0") + 0x7C, 0xDEADBEEF);
  CountingMemory memory;
  ContainerIo io = containerTable();
  ContainerSource source = memorySource(image.bytes);
  ContainerHandle handle = io.open(&source, memory.host());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(io.openObjectStream(handle, "MN0", 2), 5000);
  EXPECT_EQ(readToEnd(io, handle, 999).bytes, streams[0].data);
  io.close(handle);
}

TEST(RoundTrip, ShortLastSectorStillServesItsBytes) {
  // The last stream ends 1 byte into its last sector; the file is cut there.
  std::vector<StreamSpec> streams = {{"MN0", patterned(4096 + 1, 4)}};
  std::vector<uint8_t> file = cfb::writeCompoundFile(streams, 3);
  // 4097 is 8 * 512 + 1, so the ninth sector holds one data byte and 511 bytes of padding. This
  // relies on the writer placing that sector last in the file.
  file.erase(file.end() - 511, file.end());
  CountingMemory memory;
  ContainerIo io = containerTable();
  ContainerSource source = memorySource(file);
  ContainerHandle handle = io.open(&source, memory.host());
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(io.openStream(handle, "MN0"), 0);
  EXPECT_EQ(readToEnd(io, handle, 4096).bytes, streams[0].data);
  io.close(handle);
}

TEST(Writer, RefusesNamesTheFormatCannotHold) {
  // A directory entry has room for 32 UTF-16 units including the terminating zero, so 31
  // characters is the longest name. Names compare without regard to case, which makes the last
  // pair a duplicate.
  const std::vector<std::vector<StreamSpec>> bad = {
      {{"", {}}},
      {{std::string(32, 'a'), {}}},
      {{"a/b", {}}},
      {{"Same", {}}, {"SAME", {}}},
  };
  for (const auto& streams : bad) {
    EXPECT_THROW(cfb::writeCompoundFile(streams), std::invalid_argument)
        << streams[0].name;
  }
  // With no streams given, none of the name rules can cause the throw; the version number has to.
  EXPECT_THROW(cfb::writeCompoundFile({}, 5), std::invalid_argument);
}

}  // namespace
}  // namespace msw::test
