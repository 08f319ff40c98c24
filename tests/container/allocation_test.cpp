// Every allocation the library makes can fail: the operation that needed it
// fails, and nothing stays allocated once the caller has closed what it
// opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/cfb_writer.h"
#include "container_fixture.h"

namespace msw::test {
namespace {

// What the reader does with a document and one object in its own stream.
// Returns the number of allocations the run made.
size_t runDocument(CountingMemory& memory, const ContainerSource& source,
                   const std::vector<uint8_t>& mn0,
                   const std::vector<uint8_t>& object) {
  ContainerIo io = containerTable();
  ContainerHandle document = io.open(&source, memory.host());
  if (document == nullptr) return memory.allocs;
  if (io.openStream(document, "MN0") != 0) {
    EXPECT_EQ(readToEnd(io, document, 3072).bytes, mn0);
  }
  ContainerHandle handle = io.duplicate(document);
  if (handle != nullptr) {
    if (io.openObjectStream(handle, "VuruzudObject3", 2) > 0) {
      EXPECT_EQ(readToEnd(io, handle, 1000).bytes, object);
      io.closeStream(handle, "VuruzudObject3");
    }
    io.closeDuplicate(handle);
  }
  io.closeStream(document, "MN0");
  io.close(document);
  return memory.allocs;
}

TEST(Allocation, EveryFailingAllocationIsRecovered) {
  std::vector<uint8_t> mn0 = patterned(6000, 1);
  std::vector<uint8_t> object = patterned(700, 2);
  std::vector<uint8_t> file = cfb::writeCompoundFile(
      {{"MN0", mn0}, {"MM", patterned(14, 3)}, {"VuruzudObject3", object}});
  std::string path = writeTempFile(file, "doc.wps");
  ASSERT_FALSE(path.empty());

  for (const ContainerSource& source : {memorySource(file), pathSource(path)}) {
    CountingMemory clean;
    const size_t total = runDocument(clean, source, mn0, object);
    ASSERT_TRUE(clean.balanced());
    ASSERT_GE(total, 6u) << "file, tables, handle, two selections, duplicate";
    for (size_t n = 1; n <= total; ++n) {
      CountingMemory memory;
      memory.failAt = n;
      runDocument(memory, source, mn0, object);
      EXPECT_TRUE(memory.balanced())
          << "allocation " << n << " of " << total << " failed, "
          << memory.live.size() << " blocks left";
    }
  }
}

// A diagnosis that runs out of memory says so, whichever allocation failed,
// and gives back what it took.
TEST(Allocation, DiagnosisReportsEveryFailingAllocation) {
  std::vector<uint8_t> file = cfb::writeCompoundFile(
      {{"MN0", patterned(6000, 1)}, {"MM", patterned(14, 3)}});
  std::string path = writeTempFile(file, "doc.wps");
  ASSERT_FALSE(path.empty());
  for (const ContainerSource& source : {memorySource(file), pathSource(path)}) {
    char reason[64];
    CountingMemory clean;
    ASSERT_EQ(
        qzolefioDiagnose(&source, clean.host(), "MN0", reason, sizeof reason),
        MSW_CONTAINER_OK);
    ASSERT_TRUE(clean.balanced());
    for (size_t n = 1; n <= clean.allocs; ++n) {
      CountingMemory memory;
      memory.failAt = n;
      EXPECT_EQ(qzolefioDiagnose(&source, memory.host(), "MN0", reason,
                                 sizeof reason),
                MSW_CONTAINER_NO_MEMORY)
          << "allocation " << n;
      EXPECT_STREQ(reason, "out of memory");
      EXPECT_TRUE(memory.balanced()) << "allocation " << n;
    }
  }
}

}  // namespace
}  // namespace msw::test
