// Damaged and hostile files: each fails to open, or its damaged stream fails
// to select, while everything else stays readable and nothing leaks. Run
// under the sanitizers as well, since failing cleanly includes never reading
// outside the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cfb_image.h"
#include "container/cfb_writer.h"
#include "container_fixture.h"

namespace msw::test {
namespace {

using cfb::StreamSpec;

// Writes a compound file, damages it through CfbImage, and checks that the container library
// notices. malformedCases pairs each kind of damage with the result expected, and the three
// parameterized tests run over that list, building a fresh image each time: one compares the
// diagnosis word for word, one goes through the reader's function table, and one salvages stream
// by stream. A case either keeps the file from opening or spoils a single named stream, and that
// choice decides which checks apply. CountingMemory is the host allocator throughout, so a block
// left behind fails the test.
constexpr uint32_t kEnd = 0xFFFFFFFEu;
// A FAT entry holds this for an unused sector, where kEnd closes a chain. CfbImage::chain stops
// quietly at both, so it cannot tell a chain cut by kFree from a complete one.
constexpr uint32_t kFree = 0xFFFFFFFFu;

// "Big" and "Last" in ordinary sectors (Last at the end of the file), "MM"
// and "Small" in the mini stream (MM in mini sector 0).
std::vector<StreamSpec> baseStreams() {
  // The sizes decide the placement: 5000 and 9000 reach the 4096-byte cutoff and go to ordinary
  // sectors, ten and eighteen of 512 bytes, while 14 and 200 stay below it and take one and four
  // mini sectors of 64. Several cases count on these numbers, so a changed size can move their
  // damage elsewhere.
  return {{"Big", patterned(5000, 1)},
          {"MM", patterned(14, 2)},
          {"Small", patterned(200, 3)},
          {"Last", patterned(9000, 4)}};
}

// A FAT of more than 109 sectors, so its list runs on in a DIFAT sector.
std::vector<StreamSpec> difatStreams() {
  // 8 MiB is 16384 sectors of 512 bytes, and a FAT sector describes 128 of them, so Big alone
  // needs 128 FAT sectors, more than the 109 the header can list.
  return {{"Big", patterned(8u << 20, 5)}, {"MM", patterned(14, 2)}};
}

// Where the damage must show: with kOpen the file gives no handle at all, with kStream it opens
// and only selecting the named stream fails.
enum class Fails { kOpen, kStream };

constexpr int32_t kNotCompound = MSW_CONTAINER_NOT_COMPOUND;
constexpr int32_t kDamaged = MSW_CONTAINER_DAMAGED;
constexpr int32_t kNoStream = MSW_CONTAINER_NO_STREAM;
constexpr int32_t kStreamDamaged = MSW_CONTAINER_STREAM_DAMAGED;

// One kind of damage and what must come of it. The last two members have defaults, so an entry
// gives them only for version 4 or for the long FAT, and a long-FAT entry has to spell out version
// 3 first.
struct MalformedCase {
  const char* name;
  Fails fails;
  const char* stream;  // the damaged stream, for Fails::kStream
  int32_t code;        // what the diagnostic entry says, and why
  // Compared as a whole string by DiagnoseNamesTheFault, so a reworded message in the library has
  // to be changed here too.
  const char* reason;
  // Runs on a freshly written image. Offsets are looked up through CfbImage at that moment, so a
  // lookup that follows a chain or a name has to come before the write that breaks it.
  std::function<void(CfbImage&)> damage;
  unsigned version = 3;
  bool difat = false;
};

std::vector<MalformedCase> malformedCases() {
  return {
      // Header.
      {"truncated_header", Fails::kOpen, nullptr, kDamaged,
       "its header is cut short", [](CfbImage& f) { f.keepFirst(300); }},
      {"bad_signature", Fails::kOpen, nullptr, kNotCompound,
       "no compound-file signature", [](CfbImage& f) { f.bytes[7] ^= 0x01; }},
      {"big_endian_byte_order", Fails::kOpen, nullptr, kDamaged,
       "its header's byte-order mark is wrong",
       [](CfbImage& f) { f.setU16(0x1C, 0xFEFF); }},
      {"version_3_with_4096_byte_sectors", Fails::kOpen, nullptr, kDamaged,
       "its header names an unknown version or sector size",
       [](CfbImage& f) { f.setU16(0x1E, 12); }},
      {"version_4_with_512_byte_sectors", Fails::kOpen, nullptr, kDamaged,
       "its header names an unknown version or sector size",
       [](CfbImage& f) { f.setU16(0x1E, 9); }, 4},
      {"unknown_major_version", Fails::kOpen, nullptr, kDamaged,
       "its header names an unknown version or sector size",
       [](CfbImage& f) { f.setU16(0x1A, 5); }},
      {"mini_sectors_not_64_bytes", Fails::kOpen, nullptr, kDamaged,
       "its header names mini sectors other than 64 bytes",
       [](CfbImage& f) { f.setU16(0x20, 7); }},
      {"mini_cutoff_not_4096", Fails::kOpen, nullptr, kDamaged,
       "its header names a mini-stream cutoff other than 4096 bytes",
       [](CfbImage& f) { f.setU32(0x38, 2048); }},
      // FAT and DIFAT.
      {"no_fat_sectors", Fails::kOpen, nullptr, kDamaged,
       "its header lists no FAT sectors",
       [](CfbImage& f) { f.setU32(0x2C, 0); }},
      {"more_fat_sectors_than_the_file_has", Fails::kOpen, nullptr, kDamaged,
       "its header counts more FAT sectors than the file holds",
       [](CfbImage& f) { f.setU32(0x2C, 1000); }},
      {"fat_sector_beyond_the_file", Fails::kOpen, nullptr, kDamaged,
       "its FAT has a sector outside the file",
       [](CfbImage& f) { f.setU32(0x4C, 5000); }},
      {"fat_sector_number_is_a_marker", Fails::kOpen, nullptr, kDamaged,
       "its FAT has a sector outside the file",
       [](CfbImage& f) { f.setU32(0x4C, kEnd); }},
      {"fat_list_needs_difat_sectors_it_lacks", Fails::kOpen, nullptr, kDamaged,
       "its DIFAT lists fewer FAT sectors than the header counts",
       [](CfbImage& f) { f.setU32(0x48, 0); }, 3, true},
      {"difat_sector_beyond_the_file", Fails::kOpen, nullptr, kDamaged,
       "its DIFAT chain leaves the file",
       [](CfbImage& f) { f.setU32(0x44, 0x00FFFFFF); }, 3, true},
      {"difat_lists_a_free_sector", Fails::kOpen, nullptr, kDamaged,
       "its FAT has a sector outside the file",
       [](CfbImage& f) { f.setU32(0x2C, f.u32(0x2C) + 1); }, 3, true},
      {"difat_chain_ends_before_the_list", Fails::kOpen, nullptr, kDamaged,
       "its DIFAT lists fewer FAT sectors than the header counts",
       [](CfbImage& f) {
         // Fill the DIFAT sector and ask for one FAT sector more than it
         // holds; its next link is the end of the chain.
         size_t difat = f.sectorAt(f.u32(0x44));
         // The header lists the first 109 FAT sectors, so slot k here stands for number 109 + k;
         // with 130 FAT sectors the unused slots would begin at k = 21. They get sector 0, which
         // is inside the file, because a free marker left there would be reported as a sector
         // outside the file instead.
         for (uint32_t k = f.u32(0x2C) - 109; k < 127; ++k) {
           f.setU32(difat + 4 * k, 0);
         }
         // 109 in the header plus 127 in the DIFAT sector make 236, and the count asks for 237.
         // Two DIFAT sectors are stated to match, so the counts agree with each other and only the
         // chain's early end is wrong.
         f.setU32(0x2C, 109 + 127 + 1);
         f.setU32(0x48, 2);
       },
       3, true},
      // Directory.
      {"directory_start_beyond_the_file", Fails::kOpen, nullptr, kDamaged,
       "its directory chain leaves the file",
       [](CfbImage& f) { f.setU32(0x30, 4000); }},
      {"directory_chain_loops", Fails::kOpen, nullptr, kDamaged,
       "its directory chain loops",
       [](CfbImage& f) {
         // The last sector has to be found while the chain still ends; once it links back to the
         // start, CfbImage::chain would go round until it throws.
         uint32_t last = f.chain(f.u32(0x30)).back();
         f.setNext(last, f.u32(0x30));
       }},
      {"directory_chain_runs_into_a_free_sector", Fails::kOpen, nullptr,
       kDamaged, "its directory chain runs into a free sector",
       [](CfbImage& f) { f.setNext(f.u32(0x30), kFree); }},
      {"root_entry_is_a_storage", Fails::kOpen, nullptr, kDamaged,
       "its first directory entry is not the root",
       [](CfbImage& f) { f.setU8(f.entry(0) + 0x42, 1); }},
      {"sibling_beyond_the_directory", Fails::kOpen, nullptr, kDamaged,
       "its directory tree links outside the directory",
       [](CfbImage& f) { f.setU32(f.entry("MM") + 0x44, 500); }},
      {"sibling_links_to_itself", Fails::kOpen, nullptr, kDamaged,
       "its directory tree reaches an entry twice",
       [](CfbImage& f) { f.setU32(f.entry("MM") + 0x48, f.entryId("MM")); }},
      {"sibling_links_back_to_the_root", Fails::kOpen, nullptr, kDamaged,
       "its directory tree reaches an entry twice",
       [](CfbImage& f) { f.setU32(f.entry("Last") + 0x44, 0); }},
      {"two_links_to_one_entry", Fails::kOpen, nullptr, kDamaged,
       "its directory tree reaches an entry twice",
       [](CfbImage& f) {
         // MM already hangs below Big; a second parent reaches it again.
         f.setU32(f.entry("Small") + 0x44, f.entryId("MM"));
       }},
      {"link_to_an_unused_entry", Fails::kOpen, nullptr, kDamaged,
       "its directory tree links to an unused entry",
       [](CfbImage& f) { f.setU32(f.entry("MM") + 0x44, f.entryCount() - 1); }},
      {"name_longer_than_its_field", Fails::kOpen, nullptr, kDamaged,
       "its directory holds a name longer than its field",
       [](CfbImage& f) { f.setU16(f.entry("Small") + 0x40, 66); }},
      {"storage_child_loops_to_itself", Fails::kOpen, nullptr, kDamaged,
       "its directory tree reaches an entry twice",
       [](CfbImage& f) {
         // The entry becomes a storage whose child is itself. entryId still finds it after the
         // type change, since it passes over only entries of type 0.
         size_t at = f.entry("Small");
         f.setU8(at + 0x42, 1);
         f.setU32(at + 0x4C, f.entryId("Small"));
       }},
      // Mini FAT and mini stream.
      {"mini_fat_start_beyond_the_file", Fails::kOpen, nullptr, kDamaged,
       "its mini FAT's sector chain leaves the file",
       [](CfbImage& f) { f.setU32(0x3C, 4000); }},
      {"mini_stream_longer_than_its_chain", Fails::kOpen, nullptr, kDamaged,
       "its mini stream lies beyond the end of the file",
       [](CfbImage& f) { f.setU32(f.entry(0) + 0x78, 100000); }},
      {"mini_stream_size_above_4_gib", Fails::kOpen, nullptr, kDamaged,
       "its mini stream is larger than 4 GiB",
       [](CfbImage& f) { f.setU32(f.entry(0) + 0x7C, 1); }, 4},
      // Streams in ordinary sectors.
      {"stream_chain_loops", Fails::kStream, "Big", kStreamDamaged,
       "its sector chain loops",
       [](CfbImage& f) { f.setNext(f.start("Big") + 3, f.start("Big")); }},
      {"stream_chain_loops_past_its_size", Fails::kStream, "Big",
       kStreamDamaged, "its sector chain loops",
       [](CfbImage& f) {
         // The loop closes after Big's tenth and last sector, so all 5000 bytes come before the
         // first repeat. The case requires the chain to be followed to its end marker, not just as
         // far as the size needs.
         uint32_t last = f.chain(f.start("Big")).back();
         f.setNext(last, f.start("Big"));
       }},
      {"stream_sector_beyond_the_file", Fails::kStream, "Big", kStreamDamaged,
       "its sector chain leaves the file",
       [](CfbImage& f) { f.setNext(f.start("Big"), 100000); }},
      {"stream_chain_runs_into_a_free_sector", Fails::kStream, "Big",
       kStreamDamaged, "its sector chain runs into a free sector",
       [](CfbImage& f) { f.setNext(f.start("Big") + 1, kFree); }},
      {"stream_start_beyond_the_file", Fails::kStream, "Big", kStreamDamaged,
       "its sector chain leaves the file",
       [](CfbImage& f) { f.setU32(f.entry("Big") + 0x74, 0x00FFFFFF); }},
      {"stream_size_beyond_its_chain", Fails::kStream, "Big", kStreamDamaged,
       "its size lies beyond the end of its sector chain",
       [](CfbImage& f) { f.setU32(f.entry("Big") + 0x78, 5000 + 1024); }},
      {"stream_size_above_2_gib", Fails::kStream, "Big", kStreamDamaged,
       "its size is above 2 GiB",
       [](CfbImage& f) { f.setU32(f.entry("Big") + 0x7C, 1); }, 4},
      {"stream_sectors_cut_off_the_file", Fails::kStream, "Last",
       kStreamDamaged, "its size lies beyond the end of the file",
       [](CfbImage& f) { f.keepFirst(f.bytes.size() - 2 * 512 - 100); }},
      {"stream_last_bytes_cut_off_the_file", Fails::kStream, "Last",
       kStreamDamaged, "its size lies beyond the end of the file",
       [](CfbImage& f) { f.keepFirst(f.bytes.size() - 300); }},
      {"stream_entry_is_a_storage", Fails::kStream, "Big", kNoStream,
       "no stream of that name",
       [](CfbImage& f) { f.setU8(f.entry("Big") + 0x42, 1); }},
      // Streams in the mini stream.
      {"mini_chain_loops", Fails::kStream, "Small", kStreamDamaged,
       "its mini-FAT chain loops",
       [](CfbImage& f) {
         // Small needs four mini sectors, and here the third leads back to the first: 192 bytes
         // are reached before the repeat, 8 short of its 200.
         f.setMiniNext(f.start("Small") + 2, f.start("Small"));
       }},
      {"mini_sector_beyond_the_mini_stream", Fails::kStream, "Small",
       kStreamDamaged, "its mini-FAT chain leaves the mini stream",
       [](CfbImage& f) { f.setMiniNext(f.start("Small"), 60); }},
      {"mini_start_is_free", Fails::kStream, "Small", kStreamDamaged,
       "its mini-FAT chain runs into a free sector",
       [](CfbImage& f) { f.setU32(f.entry("Small") + 0x74, kFree); }},
      {"mini_size_beyond_its_chain", Fails::kStream, "Small", kStreamDamaged,
       "its size lies beyond the end of the mini stream",
       [](CfbImage& f) { f.setU32(f.entry("Small") + 0x78, 400); }},
      {"mini_stream_ends_inside_a_mini_sector", Fails::kStream, "Small",
       kStreamDamaged, "its size lies beyond the end of the mini stream",
       // Small's last mini sector starts at byte 256 and needs 8 bytes.
       [](CfbImage& f) { f.setU32(f.entry(0) + 0x78, 260); }},
      {"mini_stream_shorter_than_its_streams", Fails::kStream, "Small",
       kStreamDamaged, "its size lies beyond the end of the mini stream",
       [](CfbImage& f) { f.setU32(f.entry(0) + 0x78, 64); }},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MalformedCase; without it a failure would print the parameter as raw bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

// The diagnosis of the damaged stream (or of a healthy one, where opening
// fails), and then of the others: the damage stays with its stream.
TEST_P(Malformed, DiagnoseNamesTheFault) {
  const MalformedCase& c = GetParam();
  CfbImage image(cfb::writeCompoundFile(
      c.difat ? difatStreams() : baseStreams(), c.version));
  c.damage(image);
  CountingMemory memory;
  // The source holds a pointer into image.bytes and its size, so it is made after the damage,
  // which may shorten the file, and the image has to outlive it.
  ContainerSource source = memorySource(image.bytes);
  // The starting text matches no expected reason, so a call that leaves the buffer alone fails the
  // comparison.
  char reason[128] = "unwritten";
  EXPECT_EQ(qzolefioDiagnose(&source, memory.host(),
                             c.stream != nullptr ? c.stream : "MM", reason,
                             sizeof reason),
            c.code);
  EXPECT_STREQ(reason, c.reason);
  // MM can serve as the healthy stream because no kStream case damages it. Even
  // mini_stream_shorter_than_its_streams leaves 64 bytes of mini stream, exactly the one mini
  // sector MM occupies.
  if (c.fails == Fails::kStream) {
    EXPECT_EQ(
        qzolefioDiagnose(&source, memory.host(), "MM", reason, sizeof reason),
        MSW_CONTAINER_OK);
  }
  // With no stream name only the container itself is judged, so a file whose damage lies in one
  // stream counts as sound here.
  EXPECT_EQ(
      qzolefioDiagnose(&source, memory.host(), nullptr, reason, sizeof reason),
      c.fails == Fails::kOpen ? c.code : MSW_CONTAINER_OK);
  EXPECT_TRUE(memory.balanced());
}

// Takes the reader's own route through the function table. A kOpen case ends at the null handle; a
// kStream case goes on to try the damaged stream on the handle and on a duplicate, then reads the
// others through the same handle.
TEST_P(Malformed, FailsCleanly) {
  const MalformedCase& c = GetParam();
  CfbImage image(cfb::writeCompoundFile(
      c.difat ? difatStreams() : baseStreams(), c.version));
  c.damage(image);
  std::vector<StreamSpec> streams = c.difat ? difatStreams() : baseStreams();

  CountingMemory memory;
  ContainerIo io = containerTable();
  ContainerSource source = memorySource(image.bytes);
  ContainerHandle handle = io.open(&source, memory.host());
  if (c.fails == Fails::kOpen) {
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(memory.balanced()) << "open left blocks behind";
    return;
  }
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(io.openStream(handle, c.stream), 0);
  // A position of -1 shows that the failed selection left no stream selected.
  EXPECT_EQ(io.tell(handle), -1);
  ContainerHandle object = io.duplicate(handle);
  ASSERT_NE(object, nullptr);
  // Success is a positive result, so both 0 and a negative one count as refusal.
  EXPECT_LE(io.openObjectStream(object, c.stream, 2), 0);
  EXPECT_EQ(io.closeDuplicate(object), 1);
  // The damage stays with its stream.
  for (const StreamSpec& s : streams) {
    // The comparison needs a non-null c.stream, which holds because the kOpen cases, whose stream
    // is null, have already returned.
    if (s.name == c.stream) continue;
    ASSERT_NE(io.openStream(handle, s.name.c_str()), 0) << s.name;
    // Pieces of 1000 bytes do not line up with 512-byte sectors, so reads start and stop inside
    // them. Big's 5000 bytes are five full pieces, and a sixth read returning 0 marks the end.
    EXPECT_EQ(readToEnd(io, handle, 1000).bytes, s.data) << s.name;
  }
  // The handle's own blocks are given back here, so the balance can only be checked afterwards.
  io.close(handle);
  EXPECT_TRUE(memory.balanced());
}

// Salvage reads every one of these files without harm: of each stream no
// more than it states, agreeing with what was written as far as both go,
// streams untouched by the damage whole, and nothing left allocated but the
// bytes handed over.
TEST_P(Malformed, SalvageKeepsWhatTheChainsGive) {
  // Calls the salvage entry directly for each stream, without opening a handle. The result is
  // checked whatever code comes back, because a kOpen case may still yield bytes and promises
  // none; only the untouched streams of a kStream case must come out whole.
  const MalformedCase& c = GetParam();
  std::vector<StreamSpec> streams = c.difat ? difatStreams() : baseStreams();
  CfbImage image(cfb::writeCompoundFile(streams, c.version));
  c.damage(image);
  ContainerSource source = memorySource(image.bytes);
  for (const StreamSpec& s : streams) {
    // A new allocator for each stream ties a leak to the stream that caused it.
    CountingMemory memory;
    ContainerSalvage got;
    int32_t code =
        qzolefioSalvageStream(&source, memory.host(), s.name.c_str(), &got);
    // Placed after the call because it quotes the reason the call filled in.
    SCOPED_TRACE(s.name + ": " + got.reason);
    EXPECT_LE(got.recovered, got.stated);
    // Holds in both directions: no block without bytes, and no bytes without a block.
    EXPECT_EQ(got.data == nullptr, got.recovered == 0);
    // A damaged size can state more than was written. In stream_size_beyond_its_chain Big states
    // 6024 bytes but has 5000 of known content, so only the length both share is compared.
    size_t both = std::min<size_t>(got.recovered, s.data.size());
    // memcmp must not be given a null pointer, even for zero bytes, and data is null when nothing
    // was recovered.
    if (both > 0) {
      EXPECT_EQ(std::memcmp(got.data, s.data.data(), both), 0);
    }
    // The test for kStream has to come first: in a kOpen case c.stream is null and must not be
    // compared with a string.
    if (c.fails == Fails::kStream && s.name != c.stream) {
      EXPECT_EQ(code, MSW_CONTAINER_OK);
      EXPECT_EQ(got.recovered, s.data.size());
    }
    // The recovered bytes belong to the caller and go back through the allocator that supplied
    // them. CountingMemory accepts null, so an empty result needs no check of its own.
    memory.host()->free(memory.host(), got.data);
    EXPECT_TRUE(memory.balanced());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Malformed, ::testing::ValuesIn(malformedCases()),
    [](const ::testing::TestParamInfo<MalformedCase>& param) {
      // The name becomes part of the test's name, so GoogleTest requires it to be unique in the
      // list and made only of letters, digits and underscores.
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace msw::test
