// Calls out of the expected order: a context that mswInitDoc never opened,
// one whose opening failed, and a second mswInitDoc on the same context.
// Each refuses with its failure value and changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "interface/reader_context.h"
#include "objects/object_handlers.h"
#include "support/doc_builder.h"
#include "support/fake_host.h"
#include "support/memory_container.h"
#include "support/reader_harness.h"

namespace msw::test {
namespace {

DocBuilder withObject() {
  ObjectSpec object;
  object.data = {1, 2, 3};
  DocBuilder doc;
  doc.text("ab\x07\r").headerInText(256, 0).object(object);
  return doc;
}

// Every entry point and handler that needs an open document, on `h`'s
// context: all refuse, and neither the context nor the container moves.
void expectEverythingRefused(ReaderHarness& h) {
  ReaderContext* ctx = h.ctx();
  std::vector<uint8_t> before(sizeof(ReaderContext));
  std::memcpy(before.data(), ctx, before.size());
  h.container().clearCalls();

  FillResult fill = h.fill();
  EXPECT_EQ(fill.result, 0);
  EXPECT_EQ(fill.bytes, kUntouchedBytes);
  EXPECT_EQ(fill.percent, kUntouchedPercent);
  EXPECT_EQ(h.openStream(0, 2), 0);
  EXPECT_EQ(h.openStream(1, 1), 0);
  EXPECT_EQ(h.fill().result, 0);
  EXPECT_EQ(h.closeStream(0), 0);

  HostStream stream{};
  stream.name = "0";
  stream.context = ctx;
  uint8_t buffer[8] = {};
  EXPECT_EQ(objectOpen(&stream), 0);
  EXPECT_EQ(objectRead(&stream, buffer, 8), 0);
  EXPECT_EQ(objectSeek(&stream, 1, MSW_SEEK_SET), 0);
  EXPECT_EQ(objectTell(&stream), -1);
  EXPECT_EQ(objectClose(&stream), 0);

  EXPECT_EQ(std::memcmp(before.data(), ctx, before.size()), 0);
  EXPECT_EQ(h.container().callsText(), "");
}

TEST(CallOrder, NothingWorksOnAContextNeverOpened) {
  ReaderHarness h(withObject());
  expectEverythingRefused(h);
  EXPECT_EQ(h.freeContext(), FakeHost::kDefaultFreeResult);
  EXPECT_TRUE(h.host().balanced()) << h.host().report();
}

TEST(CallOrder, NothingWorksAfterAFailedOpening) {
  // The object table is read, then the end record is not there to read.
  ReaderHarness h(withObject().setU8(0, 0x06).setU32(170, 0x7FFFFF00));
  h.useLibraryLoading();
  ASSERT_EQ(h.init(), 0);
  ASSERT_NE(h.context().objects.objectTable, nullptr);
  expectEverythingRefused(h);
  EXPECT_EQ(h.init(), 0);
  EXPECT_EQ(h.freeContext(), FakeHost::kDefaultFreeResult);
  EXPECT_TRUE(h.host().balanced()) << h.host().report();
  EXPECT_EQ(h.host().loadLibraryCalls(), 1u);
  EXPECT_EQ(h.host().freeLibraryCalls(), 1u);
  EXPECT_TRUE(h.container().balanced());
}

// A second opening would load the library again and leak the first one's
// tables and handles.
TEST(CallOrder, SecondOpeningIsRefusedAndTheFirstStillWorks) {
  ReaderHarness h(withObject());
  h.useLibraryLoading();
  ASSERT_EQ(h.init(), 1);
  std::vector<uint8_t> before(sizeof(ReaderContext));
  std::memcpy(before.data(), h.ctx(), before.size());
  const uint32_t allocations = h.host().allocations();
  h.container().clearCalls();
  h.host().clearCalls();

  EXPECT_EQ(h.init(), 0);
  EXPECT_EQ(std::memcmp(before.data(), h.ctx(), before.size()), 0);
  EXPECT_EQ(h.container().callsText(), "");
  EXPECT_TRUE(h.host().calls().empty());
  EXPECT_EQ(h.host().allocations(), allocations);
  EXPECT_EQ(h.host().loadLibraryCalls(), 1u);

  FillResult r = h.fill();
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.percent, 100);
  EXPECT_EQ(h.freeContext(), FakeHost::kDefaultFreeResult);
  EXPECT_TRUE(h.host().balanced()) << h.host().report();
  EXPECT_EQ(h.host().freeLibraryCalls(), 1u);
  EXPECT_FALSE(h.host().libraryLoaded());
  EXPECT_TRUE(h.container().balanced());
}

}  // namespace
}  // namespace msw::test
