// The pieces of --salvage on their own: the compound file made around a
// salvaged "MN0", the header mended for each repair, and the stream read
// back through the container library.
#include "host/archive/salvage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "container/cfb_writer.h"
#include "host/plugin/plugin_loader.h"
#include "mswreader/abi.h"
#include "support/compound_file.h"
#include "support/doc_builder.h"

namespace msw::test {
namespace {

// Checks the steps of salvaging one by one: writing a compound file around a stream, mending the
// stream's header after part of it was lost, and reading a stream back from a damaged file. The
// byte-exact tests use a patterned stream, the header tests a small letter built by DocBuilder.
// Mended headers are judged by reading their raw fields and asking that what they point to lies
// within the bytes that are left.
std::vector<uint8_t> patterned(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    // The product alone repeats after 256 bytes, which would make 512-byte sectors identical.
    // Adding the sector's index makes neighbours differ, so swapped or repeated sectors are
    // noticed.
    bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  }
  return bytes;
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  // Only the top byte needs the cast: shifted by 24 as an int, a value of 0x80 or more would not
  // fit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t u16(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8;
}

host::SharedLibrary container() {
  std::string error;
  host::SharedLibrary library = host::SharedLibrary::open(
      std::string(MSW_BINARY_DIR) + "/bin/" + host::containerLibraryName(),
      &error);
  // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(library.loaded()) << error;
  return library;
}

// Read through the container's table as the reader reads it: mini stream,
// the cutoff, several FAT sectors, and a FAT long enough for DIFAT sectors.
TEST(SalvageCopy, CompoundFileHoldsTheStreamAsGiven) {
  ContainerIo io{};
  qzolefioFill(&io);
  // With 512-byte sectors, 4095 is the last size kept in the mini stream and 4096 the first
  // outside it. 70000 bytes need 137 sectors, more than the 128 one FAT sector describes; 8 MiB
  // needs 16384, thus at least 128 FAT sectors, more than the 109 the header can list.
  for (size_t size : {size_t{257}, size_t{4095}, size_t{4096}, size_t{70000},
                      size_t{8} << 20}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> mn0 = patterned(size);
    const std::vector<uint8_t> file = host::compoundFileWith(mn0);
    // The source only points into the file's bytes, so the vector has to stay alive and unchanged
    // until the handle is closed.
    ContainerSource source{MSW_SOURCE_MEMORY, nullptr, file.data(),
                           static_cast<uint32_t>(file.size())};
    HostMemory memory{0,
                      [](HostMemory*, uint32_t n) -> void* {
                        // malloc(0) may return null, which looks like running out of memory, so a
                        // request for nothing gets one byte.
                        return std::malloc(n == 0 ? 1 : n);
                      },
                      [](HostMemory*, void* p) -> int32_t {
                        std::free(p);
                        return 1;
                      }};
    ContainerHandle handle = io.open(&source, &memory);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(io.openStream(handle, "MN0"), 0);
    // Seeking to the end reports the stream's size; the seek back to the start is needed before
    // reading, or nothing would be left to read.
    EXPECT_EQ(io.seek(handle, 0, MSW_SEEK_END), static_cast<int32_t>(size));
    io.seek(handle, 0, MSW_SEEK_SET);
    std::vector<uint8_t> back(size);
    EXPECT_EQ(io.read(handle, back.data(), static_cast<int32_t>(size)),
              static_cast<int32_t>(size));
    EXPECT_EQ(back, mn0);
    io.close(handle);
  }
}

struct RepairCase {
  const char* name;
  Variant variant;
  host::Repair repair;
  uint32_t keep;  // bytes of the built stream that were read; 0 = all
  const char* notes;
};

// The letter-like stream: text, one page of each kind, a font; FE06 with
// its end record.
DocBuilder letter(Variant variant) {
  // The text is 600 + 2 + 300 + 1 = 903 bytes long. The expected notes are worked out from that
  // number, so a change to the text changes them.
  DocBuilder doc(variant);
  doc.text(std::string(600, 'a') + "\r\n" + std::string(300, 'b') + "\r")
      .charPage({Run::props(256, {0x00, 0x18, 0x00, 0x00, 0x14})})
      .paraPage({Run::codes(256, {0x15, 0xF0, 0x00})})
      .font(0, "Times New Roman");
  if (variant == Variant::fe06) doc.rawEndRecord(2, 4);
  return doc;
}

TEST(SalvageCopy, HeaderMendedForWhatWasRead) {
  // The text starts after the 256-byte header and so ends at 1159. Keeping 700 bytes cuts it 459
  // short, as the note says; keeping 1160 saves all the text and loses what follows it.
  const uint32_t textEnd = 256 + 903;
  const RepairCase cases[] = {
      {"whole stream, mended", Variant::fe04, host::Repair::mended, 0, ""},
      {"cut inside the text", Variant::fe04, host::Repair::mended, 700,
       "its text is cut 459 bytes short; left out as lying past what was "
       "read: the character formatting, the paragraph formatting and the "
       "font table"},
      {"cut after the text", Variant::fe06, host::Repair::mended, textEnd + 1,
       "left out as lying past what was read: the character formatting, the "
       "paragraph formatting, the font table and the header and footer ends"},
      {"whole stream, text only", Variant::fe06, host::Repair::textOnly, 0,
       "left out so that its text could be read: the character formatting, "
       "the paragraph formatting and the font table"},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    DocBuilder doc = letter(c.variant);
    std::vector<uint8_t> whole = doc.build();
    std::vector<uint8_t> mn0(whole.begin(),
                             whole.begin() + (c.keep ? c.keep : whole.size()));
    std::vector<std::string> notes;
    // The header is mended in place, in the same vector, and the notes are added to the list
    // passed in.
    ASSERT_TRUE(host::repairStream(mn0, c.repair, notes));
    std::string said;
    for (const std::string& n : notes) said += (said.empty() ? "" : "; ") + n;
    EXPECT_EQ(said, c.notes);
    // The text ends within the stream; every table left in lies inside it.
    const uint32_t size = static_cast<uint32_t>(mn0.size());
    EXPECT_LE(256 + (u32(mn0, 38) - 1 - u32(mn0, 34)), size);
    // Each of these is a 32-bit offset followed by a 16-bit length. A length of 0 means the table
    // was left out, and its offset is then not looked at.
    for (uint32_t at : {46u, 52u, 94u, 128u, 58u, 64u}) {
      const uint32_t length = u16(mn0, at + 4);
      if (length != 0) {
        EXPECT_LE(u32(mn0, at) + length, size) << at;
      }
    }
    if (c.variant == Variant::fe06) {
      // This sum is unsigned: with base and length both zero it would wrap to nearly 4 GiB and
      // fail. So even when the header and footer ends are left out, the fields must still lead to
      // 8 bytes inside the stream.
      EXPECT_LE(u32(mn0, 170) + u16(mn0, 174) - 16 + 8, size);
    }
  }
}

TEST(SalvageCopy, NoTextToGive) {
  std::vector<std::string> notes;
  std::vector<uint8_t> header = letter(Variant::fe04).build();
  // Exactly the header remains, with not one byte of text behind it, so there is nothing to
  // repair.
  header.resize(256);
  EXPECT_FALSE(host::repairStream(header, host::Repair::mended, notes));
  std::vector<uint8_t> other = letter(Variant::fe04).build();
  // Spoils the magic, so the bytes are no longer taken for a Works stream, even though the text is
  // intact.
  other[0] = 0x01;
  EXPECT_FALSE(host::repairStream(other, host::Repair::textOnly, notes));
  EXPECT_TRUE(notes.empty());
}

// The stream comes back as far as the file holds it, with what is missing.
TEST(SalvageCopy, StreamReadThroughTheContainer) {
  const std::vector<uint8_t> mn0 = patterned(9000);
  std::vector<uint8_t> file = cfb::writeCompoundFile({{"MN0", mn0}});
  host::SharedLibrary library = container();
  host::DocumentSource source;
  source.inMemory = true;
  source.memory = file;
  host::SalvagedStream got;
  std::string error;
  ASSERT_TRUE(host::salvageStream(library, source, got, &error)) << error;
  EXPECT_EQ(got.bytes, mn0);
  EXPECT_EQ(got.damage, "");

  // Cutting the file's tail is not a failure: the call still succeeds, with fewer bytes, the size
  // the file stated and a description of the damage. How much of the stream is lost depends on the
  // layout of the file, so the test asks only for an unbroken beginning.
  source.memory.resize(file.size() - 3000);
  ASSERT_TRUE(host::salvageStream(library, source, got, &error)) << error;
  EXPECT_EQ(got.stated, 9000u);
  EXPECT_LT(got.bytes.size(), 9000u);
  EXPECT_EQ(got.bytes,
            std::vector<uint8_t>(mn0.begin(), mn0.begin() + got.bytes.size()));
  EXPECT_NE(got.damage, "");

  // The file is sound but its stream has another name, which is an error and not damage, since
  // there is nothing to give back.
  source.memory = cfb::writeCompoundFile({{"MM", mn0}});
  EXPECT_FALSE(host::salvageStream(library, source, got, &error));
  EXPECT_EQ(error, "it has no \"MN0\" stream");
}

}  // namespace
}  // namespace msw::test
