// Salvage of damaged files: how much of a stream comes back, and what is said
// about the rest. The hostile files of malformed_test.cpp are also salvaged
// there; these cases pin the exact amounts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cfb_image.h"
#include "container/cfb_writer.h"
#include "container_fixture.h"

namespace msw::test {
namespace {

using cfb::StreamSpec;

constexpr uint32_t kFree = 0xFFFFFFFFu;

struct Salvaged {
  int32_t code = -1;
  uint32_t stated = 0;
  std::vector<uint8_t> bytes;
  std::string reason;
};

Salvaged salvage(const ContainerSource& source, const char* name) {
  CountingMemory memory;
  ContainerSalvage got;
  std::memset(&got, 0x5A, sizeof got);
  Salvaged out;
  out.code = qzolefioSalvageStream(&source, memory.host(), name, &got);
  out.stated = got.stated;
  out.reason = got.reason;
  EXPECT_EQ(got.data == nullptr, got.recovered == 0);
  if (got.data != nullptr) {
    const uint8_t* data = static_cast<const uint8_t*>(got.data);
    out.bytes.assign(data, data + got.recovered);
  }
  memory.host()->free(memory.host(), got.data);
  EXPECT_TRUE(memory.balanced());
  return out;
}

Salvaged salvage(const std::vector<uint8_t>& file, const char* name) {
  return salvage(memorySource(file), name);
}

std::vector<uint8_t> prefix(const std::vector<uint8_t>& bytes, size_t n) {
  return {bytes.begin(), bytes.begin() + static_cast<long>(n)};
}

// Four entries: the root and three streams fill one directory sector.
std::vector<StreamSpec> streams() {
  return {{"Big", patterned(5000, 1)},
          {"MM", patterned(14, 2)},
          {"Small", patterned(200, 3)}};
}

TEST(Salvage, SoundFileGivesEveryStreamWhole) {
  for (unsigned version : {3u, 4u}) {
    std::vector<uint8_t> file = cfb::writeCompoundFile(streams(), version);
    for (const StreamSpec& s : streams()) {
      Salvaged got = salvage(file, s.name.c_str());
      EXPECT_EQ(got.code, MSW_CONTAINER_OK) << s.name;
      EXPECT_EQ(got.stated, s.data.size());
      EXPECT_EQ(got.bytes, s.data) << s.name;
      EXPECT_EQ(got.reason, "no fault found");
    }
  }
}

// The chain of Big is sectors start .. start + 9 in a fresh file.
struct ChainCase {
  const char* name;
  uint32_t linkFrom;  // sectors after the start whose link is changed
  bool toStart;       // link back to the start, else to a free sector
  size_t kept;        // bytes of Big that come back
  const char* reason;
};

TEST(Salvage, BrokenChainKeepsTheSectorsBeforeTheBreak) {
  const ChainCase cases[] = {
      {"loop after four sectors", 3, true, 4 * 512, "its sector chain loops"},
      {"loop to itself", 0, true, 512, "its sector chain loops"},
      {"free after two sectors", 1, false, 2 * 512,
       "its sector chain runs into a free sector"},
      {"free from the last sector", 9, false, 5000, "no fault found"},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    CfbImage image(cfb::writeCompoundFile(streams()));
    uint32_t start = image.start("Big");
    image.setNext(start + c.linkFrom, c.toStart ? start : kFree);
    Salvaged got = salvage(image.bytes, "Big");
    EXPECT_EQ(got.bytes, prefix(streams()[0].data, c.kept));
    EXPECT_EQ(got.stated, 5000u);
    EXPECT_EQ(got.reason, c.reason);
    EXPECT_EQ(got.code,
              c.kept == 5000 ? MSW_CONTAINER_OK : MSW_CONTAINER_STREAM_DAMAGED);
  }
}

TEST(Salvage, ChainThatEndsEarlyOrLeavesTheFile) {
  CfbImage ends(cfb::writeCompoundFile(streams()));
  ends.setNext(ends.start("Big") + 2, 0xFFFFFFFEu);
  Salvaged got = salvage(ends.bytes, "Big");
  EXPECT_EQ(got.bytes, prefix(streams()[0].data, 3 * 512));
  EXPECT_EQ(got.reason, "its size lies beyond the end of its sector chain");

  CfbImage leaves(cfb::writeCompoundFile(streams()));
  leaves.setNext(leaves.start("Big") + 4, 100000);
  got = salvage(leaves.bytes, "Big");
  EXPECT_EQ(got.bytes, prefix(streams()[0].data, 5 * 512));
  EXPECT_EQ(got.reason, "its sector chain leaves the file");

  CfbImage mini(cfb::writeCompoundFile(streams()));
  mini.setMiniNext(mini.start("Small") + 1, mini.start("Small"));
  got = salvage(mini.bytes, "Small");
  EXPECT_EQ(got.bytes, prefix(streams()[2].data, 2 * 64));
  EXPECT_EQ(got.code, MSW_CONTAINER_STREAM_DAMAGED);
  EXPECT_EQ(got.reason, "its mini-FAT chain loops");
}

// A file cut anywhere gives each stream's bytes that lie before the cut;
// Big comes last in the file, the mini stream before it.
TEST(Salvage, TruncatedFileGivesWhatLiesBeforeTheCut) {
  const std::vector<uint8_t> file = cfb::writeCompoundFile(streams());
  CfbImage whole(file);
  const size_t bigAt = whole.sectorAt(whole.start("Big"));
  // The file's last 120 bytes are the padding of Big's last sector.
  for (size_t cut : {bigAt + 1, bigAt + 511, bigAt + 512, bigAt + 2000,
                     bigAt + 4999, file.size() - 1}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> cutFile = prefix(file, cut);
    Salvaged got = salvage(cutFile, "Big");
    const size_t kept = std::min<size_t>(cut - bigAt, 5000);
    EXPECT_EQ(got.code,
              kept < 5000 ? MSW_CONTAINER_STREAM_DAMAGED : MSW_CONTAINER_OK);
    EXPECT_EQ(got.bytes, prefix(streams()[0].data, kept));
    EXPECT_EQ(got.stated, 5000u);
    EXPECT_EQ(salvage(cutFile, "Small").bytes, streams()[2].data);
  }
  // Cut through the mini stream, ten bytes into Small's second mini sector.
  const size_t smallAt = whole.sectorAt(whole.u32(whole.entry(0) + 0x74)) +
                         64 * size_t{whole.start("Small")};
  Salvaged got = salvage(prefix(file, smallAt + 74), "Small");
  EXPECT_EQ(got.bytes, prefix(streams()[2].data, 74));
  EXPECT_EQ(got.code, MSW_CONTAINER_STREAM_DAMAGED);
}

// The path source reads the same as the memory source.
TEST(Salvage, TruncatedFileByPath) {
  std::vector<uint8_t> file = cfb::writeCompoundFile(streams());
  CfbImage image(file);
  const size_t bigAt = image.sectorAt(image.start("Big"));
  std::string path = writeTempFile(prefix(file, bigAt + 1500), "cut.wps");
  ASSERT_FALSE(path.empty());
  Salvaged got = salvage(pathSource(path), "Big");
  EXPECT_EQ(got.bytes, prefix(streams()[0].data, 1500));
  EXPECT_EQ(got.code, MSW_CONTAINER_STREAM_DAMAGED);
}

// What a sound open refuses outright can still give whole streams: a lost
// FAT sector (chains taken in order, as they were written) or a directory
// tree that reaches nothing.
TEST(Salvage, LostFatSectorAndBrokenTree) {
  struct Case {
    const char* name;
    void (*damage)(CfbImage&);
    const char* reason;
  };
  const Case cases[] = {
      {"fat sector beyond the file", [](CfbImage& f) { f.setU32(0x4C, 5000); },
       "a sector of its FAT is missing, so the sectors it covers were taken "
       "in order"},
      {"no fat sectors listed", [](CfbImage& f) { f.setU32(0x2C, 0); },
       "a sector of its FAT is missing, so the sectors it covers were taken "
       "in order"},
      {"root reaches nothing",
       [](CfbImage& f) { f.setU32(f.entry(0) + 0x4C, kFree); },
       "its directory tree does not reach the stream"},
      {"wrong byte order mark", [](CfbImage& f) { f.setU16(0x1C, 0xFEFF); },
       "its header's byte-order mark is wrong"},
      {"sector shift of version 4 in version 3",
       [](CfbImage& f) { f.setU16(0x1E, 12); },
       "its header names an unknown version or sector size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CfbImage image(cfb::writeCompoundFile(streams()));
    c.damage(image);
    for (const StreamSpec& s : streams()) {
      Salvaged got = salvage(image.bytes, s.name.c_str());
      EXPECT_EQ(got.bytes, s.data) << s.name;
      EXPECT_EQ(got.code, MSW_CONTAINER_DAMAGED) << s.name;
      EXPECT_EQ(got.reason, c.reason) << s.name;
    }
  }
}

TEST(Salvage, NothingToSalvage) {
  std::vector<uint8_t> file = cfb::writeCompoundFile(streams());
  Salvaged got = salvage(file, "MN0");
  EXPECT_EQ(got.code, MSW_CONTAINER_NO_STREAM);
  EXPECT_EQ(got.reason, "no stream of that name");
  EXPECT_TRUE(got.bytes.empty());

  std::vector<uint8_t> text(600, 'x');
  got = salvage(text, "MN0");
  EXPECT_EQ(got.code, MSW_CONTAINER_NOT_COMPOUND);
  EXPECT_TRUE(got.bytes.empty());
  EXPECT_EQ(salvage(prefix(file, 300), "Big").code, MSW_CONTAINER_DAMAGED);

  CountingMemory memory;
  ContainerSource source = memorySource(file);
  ContainerSalvage result;
  EXPECT_EQ(qzolefioSalvageStream(&source, memory.host(), "Big", nullptr),
            MSW_CONTAINER_UNREADABLE);
  EXPECT_EQ(qzolefioSalvageStream(nullptr, memory.host(), "Big", &result),
            MSW_CONTAINER_UNREADABLE);
  EXPECT_EQ(result.data, nullptr);
  EXPECT_EQ(qzolefioSalvageStream(&source, memory.host(), nullptr, &result),
            MSW_CONTAINER_UNREADABLE);
  EXPECT_EQ(qzolefioSalvageStream(&source, nullptr, "Big", &result),
            MSW_CONTAINER_NO_MEMORY);
  EXPECT_TRUE(memory.balanced());
}

// Every allocation refused in turn: out of memory, nothing handed over,
// nothing kept.
TEST(Salvage, EveryFailingAllocationIsRecovered) {
  CfbImage image(cfb::writeCompoundFile(streams()));
  image.setNext(image.start("Big") + 3, image.start("Big"));
  ContainerSource source = memorySource(image.bytes);
  for (const char* name : {"Big", "Small"}) {
    CountingMemory count;
    ContainerSalvage result;
    qzolefioSalvageStream(&source, count.host(), name, &result);
    count.host()->free(count.host(), result.data);
    ASSERT_GT(count.allocs, 3u);
    for (size_t n = 1; n <= count.allocs; ++n) {
      CountingMemory memory;
      memory.failAt = n;
      EXPECT_EQ(qzolefioSalvageStream(&source, memory.host(), name, &result),
                MSW_CONTAINER_NO_MEMORY)
          << name << " allocation " << n;
      EXPECT_EQ(result.data, nullptr);
      EXPECT_TRUE(memory.balanced()) << name << " allocation " << n;
    }
  }
}

}  // namespace
}  // namespace msw::test
