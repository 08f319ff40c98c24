// One document through the reader's entry points, for tests:
//
//   ReaderHarness h(DocBuilder().text("ab\r"));
//   ASSERT_EQ(h.init(), 1);
//   EXPECT_EQ(h.fill().trace, "PAGE_LAYOUT ...\nTEXT \"ab\"\nPARA_END\n");
//   EXPECT_EQ(h.freeContext(), FakeHost::kDefaultFreeResult);
//   EXPECT_TRUE(h.host().balanced()) << h.host().report();
//
// The constructor allocates the context through mswAllocateContext and puts
// the container's table into head.containerIo (the host without library
// loading); useLibraryLoading() switches to loading through the FakeHost
// instead. The destructor frees the context unless freeContext() did (a
// test that calls mswFreeContext itself must use freeContext() instead).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/tokens/token_decoder.h"
#include "interface/reader_context.h"
#include "support/doc_builder.h"
#include "support/fake_host.h"
#include "support/memory_container.h"

namespace msw::test {

// Sentinels left in place when a call does not write them.
constexpr int32_t kUntouchedBytes = -7777;
constexpr int32_t kUntouchedPercent = -8888;

struct FillResult {
  int32_t result = 0;               // what mswFillBuffer returned
  int32_t bytes = kUntouchedBytes;  // outBytes after the call
  int32_t percent = kUntouchedPercent;
  std::vector<uint8_t> out{};  // the first `bytes` bytes of the buffer
  std::string trace{};         // `out` decoded with the harness state
  // The reader wrote into the buffer beyond the count it reported.
  bool wrotePastBytes = false;
};

struct FillRun {
  bool reachedEnd = false;  // a fill reported 100 and none failed
  int32_t calls = 0;        // fills made
  int32_t lastResult = 0;
  std::vector<int32_t> percents{};
  std::vector<uint8_t> out{};   // every fill's bytes, concatenated
  std::string trace{};          // every fill's trace, concatenated
  bool wrotePastBytes = false;  // in any fill
};

class ReaderHarness {
 public:
  // An empty container: add streams through container().
  ReaderHarness();
  // "MN0" from the builder, plus the own streams of its objects.
  explicit ReaderHarness(const DocBuilder& doc);
  // "MN0" exactly as given.
  explicit ReaderHarness(std::vector<uint8_t> mn0);
  ~ReaderHarness();
  ReaderHarness(const ReaderHarness&) = delete;
  ReaderHarness& operator=(const ReaderHarness&) = delete;

  FakeHost& host() { return host_; }
  MemoryContainer& container() { return container_; }
  // Null once freeContext() ran, or when the allocation failed.
  ReaderContext* ctx() { return ctx_; }
  ReaderContext& context() { return *ctx_; }

  // Clears head.containerIo and lets mswInitDoc load the library through
  // the FakeHost (fill function: the container's).
  void useLibraryLoading();

  int32_t init();  // mswInitDoc(ctx, 0, 0, container().source())
  FillResult fill();
  // Fills until a fill reports 100 or fails, at most maxCalls times.
  FillRun fillToEnd(int32_t maxCalls = 10000);
  int32_t openStream(int32_t which, int32_t mode);
  int32_t closeStream(int32_t which);
  // mswFreeContext once; afterwards ctx() is null.
  int32_t freeContext();

  // The decoder state shared by every trace of this document.
  host::DecodeState& decodeState() { return decodeState_; }

 private:
  void allocate();

  FakeHost host_;
  MemoryContainer container_;
  ReaderContext* ctx_ = nullptr;
  host::DecodeState decodeState_;
  std::vector<uint8_t> buffer_;
};

}  // namespace msw::test
