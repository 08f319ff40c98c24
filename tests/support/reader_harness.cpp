/*
 * Drives one document through the reader's entry points and records what each call left behind.
 * Construction allocates the context and wires in the container, init opens the document, and
 * fills then hand out its tokens. Successive fills share one buffer and one decoder state, so a
 * trace depends on the fills before it. Freeing drops the context pointer, which keeps the
 * destructor from freeing again.
 */
#include "support/reader_harness.h"

#include <algorithm>
#include <cstring>

#include "support/trace.h"

namespace msw::test {
namespace {

// A stray write of this same value goes unnoticed.
constexpr uint8_t kUnwrittenByte = 0xEE;
// How far past the reported count a stray write is looked for.
constexpr size_t kOverrunWindow = 4096;

}  // namespace

ReaderHarness::ReaderHarness() : buffer_(MSW_MAX_FILL_BYTES, kUnwrittenByte) {
  allocate();
}

ReaderHarness::ReaderHarness(const DocBuilder& doc) : ReaderHarness() {
  container_.addStream("MN0", doc.build());
  for (auto& [name, bytes] : doc.ownStreams()) {
    container_.addStream(name, bytes);
  }
}

ReaderHarness::ReaderHarness(std::vector<uint8_t> mn0) : ReaderHarness() {
  container_.addStream("MN0", std::move(mn0));
}

ReaderHarness::~ReaderHarness() {
  if (ctx_ != nullptr) freeContext();
}

void ReaderHarness::allocate() {
  int32_t err = -1;
  ctx_ = mswAllocateContext(host_.cookie(), host_.callback(), &err,
                            host_.services(), 0);
  // ctx_ stays null and the container unwired; tests see the failure through ctx().
  if (ctx_ == nullptr) return;
  container_.fill(ctx_->head.containerIo);
  container_.watch(ctx_);
}

void ReaderHarness::useLibraryLoading() {
  host_.enableLibraryLoading(MemoryContainer::fillFunction());
  if (ctx_ != nullptr) {
    std::memset(static_cast<void*>(&ctx_->head.containerIo), 0,
                sizeof ctx_->head.containerIo);
  }
}

int32_t ReaderHarness::init() {
  return mswInitDoc(ctx_, 0, 0, container_.source());
}

FillResult ReaderHarness::fill() {
  FillResult r;
  std::fill(buffer_.begin(), buffer_.end(), kUnwrittenByte);
  r.result = mswFillBuffer(ctx_, buffer_.data(), &r.bytes, &r.percent, 0);
  // Stays 0 when the fill fails or its count is zero, negative or untouched, so a write at the
  // very front then counts as past the end.
  size_t valid = 0;
  if (r.result != 0 && r.bytes > 0) {
    valid = std::min<size_t>(static_cast<size_t>(r.bytes), buffer_.size());
    r.out.assign(buffer_.begin(), buffer_.begin() + valid);
    r.trace = trace(r.out, decodeState_);
  }
  // With 100 bytes reported, offsets 100 to 4195 are checked, clipped to the buffer's end.
  size_t windowEnd = std::min(buffer_.size(), valid + kOverrunWindow);
  r.wrotePastBytes =
      std::any_of(buffer_.begin() + valid, buffer_.begin() + windowEnd,
                  [](uint8_t b) { return b != kUnwrittenByte; });
  return r;
}

FillRun ReaderHarness::fillToEnd(int32_t maxCalls) {
  FillRun run;
  while (run.calls < maxCalls) {
    FillResult r = fill();
    ++run.calls;
    run.lastResult = r.result;
    run.wrotePastBytes = run.wrotePastBytes || r.wrotePastBytes;
    // A failed fill still counts in calls, lastResult and wrotePastBytes, but adds no percent,
    // bytes or trace.
    if (r.result == 0) break;
    run.percents.push_back(r.percent);
    run.out.insert(run.out.end(), r.out.begin(), r.out.end());
    run.trace += r.trace;
    if (r.percent >= 100) {
      run.reachedEnd = true;
      break;
    }
  }
  return run;
}

int32_t ReaderHarness::openStream(int32_t which, int32_t mode) {
  return mswOpenStream(ctx_, which, mode);
}

int32_t ReaderHarness::closeStream(int32_t which) {
  return mswCloseStream(ctx_, which);
}

int32_t ReaderHarness::freeContext() {
  ReaderContext* ctx = ctx_;
  ctx_ = nullptr;
  // Watched through the free: closeStream and close still see the context.
  int32_t result = mswFreeContext(ctx);
  // The context is gone, so the container must stop reading its ioStateWord.
  container_.watch(nullptr);
  return result;
}

}  // namespace msw::test
