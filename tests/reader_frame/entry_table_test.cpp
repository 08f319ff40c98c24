// The entry table and the context's lifetime, seen from the host.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "interface/reader_context.h"
#include "support/fake_host.h"
#include "support/memory_container.h"

namespace msw::test {
namespace {

TEST(EntryTable, WritesSixSlotsLeavesFourAndFiveReturnsTheTable) {
  ReaderEntryTable table;
  // A nonzero fill makes a slot the call missed fail its comparison below, where stale or zeroed
  // memory could mislead.
  std::memset(&table, 0xAB, sizeof table);
  // Two different values, so a write to either slot shows, and so does a swap of the two.
  table.slot4 = 0x4444;
  table.slot5 = 0x5555;

  EXPECT_EQ(mswGetReaderInterface(&table), &table);
  EXPECT_EQ(table.allocateContext, &mswAllocateContext);
  EXPECT_EQ(table.freeContext, &mswFreeContext);
  EXPECT_EQ(table.initDoc, &mswInitDoc);
  EXPECT_EQ(table.fillBuffer, &mswFillBuffer);
  EXPECT_EQ(table.openStream, &mswOpenStream);
  EXPECT_EQ(table.closeStream, &mswCloseStream);
  EXPECT_EQ(table.slot4, 0x4444u);
  EXPECT_EQ(table.slot5, 0x5555u);
}

TEST(AllocateContext, FailedAllocationGivesNullAndStillStoresZero) {
  FakeHost host;
  // Counted from here, so the very first allocation, the context itself, is refused.
  host.failAllocation(1);
  // Starts nonzero so that the zero checked below can only come from the call, on the failure path
  // too.
  int32_t err = 12345;
  ReaderContext* ctx = mswAllocateContext(host.cookie(), host.callback(), &err,
                                          host.services(), 0);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(err, 0);
  // The whole call list is compared: one refused request of the context's size, with no retry and
  // no free after it.
  EXPECT_EQ(host.calls(),
            (std::vector<std::string>{
                "alloc " + std::to_string(sizeof(ReaderContext)) + " failed"}));
  EXPECT_TRUE(host.balanced()) << host.report();
}

// The host's blocks arrive filled with 0xA5, so every byte but the three
// stored words must have been cleared by the reader itself.
TEST(AllocateContext, ZeroFillsAllButCookieCallbackAndServices) {
  FakeHost host;
  int32_t err = -1;
  // The last argument is nonzero so that a copy of it kept in the context would show up in the
  // byte count below.
  ReaderContext* ctx = mswAllocateContext(host.cookie(), host.callback(), &err,
                                          host.services(), 0x5EED);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(ctx->head.hostCookie, host.cookie());
  EXPECT_EQ(ctx->head.hostCallback, host.callback());
  EXPECT_EQ(ctx->head.services, host.services());

  // The three words are blanked in a copy, because the context itself still has to go through
  // mswFreeContext intact.
  std::vector<uint8_t> bytes(sizeof(ReaderContext));
  std::memcpy(bytes.data(), ctx, bytes.size());
  for (size_t word : {offsetof(ReaderContextHead, hostCookie),
                      offsetof(ReaderContextHead, hostCallback),
                      offsetof(ReaderContextHead, services)}) {
    std::memset(bytes.data() + word, 0, sizeof(void*));
  }
  size_t nonzero = 0;
  for (uint8_t b : bytes) nonzero += b != 0 ? 1 : 0;
  EXPECT_EQ(nonzero, 0u);

  mswFreeContext(ctx);
  EXPECT_TRUE(host.balanced()) << host.report();
}

TEST(FreeContext, FreshContextFreesFiveNullsThenItselfAndNothingElse) {
  FakeHost host;
  MemoryContainer container;
  int32_t err = -1;
  ReaderContext* ctx = mswAllocateContext(host.cookie(), host.callback(), &err,
                                          host.services(), 0);
  ASSERT_NE(ctx, nullptr);
  // A fresh context holds only zeros here. With the container's functions filled in, a stray
  // container call is recorded and fails the check for an empty list below.
  container.fill(ctx->head.containerIo);
  container.watch(ctx);
  // Drops the record of the allocation, so the list compared below starts with the first free.
  host.clearCalls();
  // An arbitrary value for the host's free to return; getting 77 back shows that mswFreeContext
  // passes that result on.
  host.setFreeResult(77);

  EXPECT_EQ(mswFreeContext(ctx), 77);
  EXPECT_EQ(host.calls(),
            (std::vector<std::string>{"free null", "free null", "free null",
                                      "free null", "free null", "free"}));
  EXPECT_TRUE(container.calls().empty()) << container.callsText();
  EXPECT_TRUE(host.balanced()) << host.report();
}

TEST(FreeContext, FreshContextReleasesNoLibrary) {
  FakeHost host;
  // With loading made available, the zero counts below mean that the reader did not use it, not
  // that it could not.
  host.enableLibraryLoading(MemoryContainer::fillFunction());
  int32_t err = -1;
  ReaderContext* ctx = mswAllocateContext(host.cookie(), host.callback(), &err,
                                          host.services(), 0);
  ASSERT_NE(ctx, nullptr);
  mswFreeContext(ctx);
  EXPECT_EQ(host.freeLibraryCalls(), 0u);
  EXPECT_EQ(host.loadLibraryCalls(), 0u);
  EXPECT_TRUE(host.balanced()) << host.report();
}

TEST(FreeContext, NullContextReturnsZero) {
  // The host's services are reached through the context, so with null there is nothing to call and
  // no host is set up here.
  EXPECT_EQ(mswFreeContext(nullptr), 0);
}

}  // namespace
}  // namespace msw::test
