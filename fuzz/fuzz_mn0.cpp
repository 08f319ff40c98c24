// An "MN0" stream through the reader's exports, over a memory container and
// a host that checks its memory. The input ends with a script of steps that
// the host plays between fills: header and footer streams, object reads,
// failing allocations and container calls (see mn0_input.h).
//
// Findings: a crash or sanitizer report; a fill that writes past what it
// reports or tokens the host's decoder refuses; a failed fill that still
// reports a count or percentage; memory that does not balance after
// mswFreeContext; a container handle lost or misused; an object handler that
// does not refuse a stream without a context.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "host/tokens/token_decoder.h"
#include "interface/reader_context.h"
#include "mn0_input.h"
#include "support/fake_host.h"
#include "support/memory_container.h"

namespace {

using msw::fuzz::Mn0Input;
using msw::fuzz::Step;
using msw::test::ContainerOp;
using msw::test::FakeHost;
using msw::test::MemoryContainer;

constexpr int32_t kUntouched = -7777;
constexpr size_t kOverrunWindow = 4096;
constexpr uint8_t kUnwritten = 0xEE;
// Enough for any stream of a fuzz-sized document: a stream whose length
// says more than the bytes there stops at a failed read well before.
constexpr int kMaxFillsPerRun = 256;

const char* const kNames[] = {"0", "1", "2",  "3",    "4",  "5", "6",  "7",
                              "8", "9", " 3", "3abc", "-1", "",  "+2", "909"};
const int32_t kReadCounts[] = {0, 1, 12, 100, 512, 4096, -1, 65536};
const int32_t kSeekOffsets[] = {0, 10, -4, 100000};
const ContainerOp kFaultOps[] = {
    ContainerOp::read,        ContainerOp::seek,
    ContainerOp::tell,        ContainerOp::openStream,
    ContainerOp::duplicate,   ContainerOp::openObjectStream,
    ContainerOp::closeStream, ContainerOp::closeDuplicate};

class Session {
 public:
  explicit Session(const Mn0Input& input) : input_(input) {
    box_.addStream("MN0",
                   std::vector<uint8_t>(input.mn0.begin(), input.mn0.end()));
    if (!input.objectStream.empty()) {
      for (int n = 0; n < 16; ++n) {
        box_.addStream("VuruzudObject" + std::to_string(n),
                       std::vector<uint8_t>(input.objectStream.begin(),
                                            input.objectStream.end()));
      }
    }
    host_.enableLibraryLoading(MemoryContainer::fillFunction());
  }

  void run() {
    size_t next = 0;
    // Faults before opening apply to mswInitDoc itself.
    while (next < input_.steps.size() && isFault(input_.steps[next])) {
      apply(input_.steps[next++]);
    }
    int32_t err = -1;
    ctx_ = mswAllocateContext(host_.cookie(), host_.callback(), &err,
                              host_.services(), 0);
    MSW_FUZZ_CHECK(err == 0, "errOut %d", err);
    if (ctx_ == nullptr) {
      MSW_FUZZ_CHECK(host_.failedAllocations() > 0, "no context, no reason");
      finish();
      return;
    }
    box_.watch(ctx_);
    const int32_t opened = mswInitDoc(ctx_, 0, 0, box_.source());
    if (opened != 0) {
      for (; next < input_.steps.size(); ++next) apply(input_.steps[next]);
      // The host reads the main text to its end, as a host would.
      box_.clearFaults();
      host_.failAllocation(0);
      fillRun();
    }
    finish();
  }

 private:
  static bool isFault(const Step& s) { return s.op >= 9 && s.op <= 12; }

  void apply(const Step& s) {
    switch (s.op) {
      case 0:
        fill();
        break;
      case 1:
        fillRun();
        break;
      case 2: {
        const int32_t which = (s.param & 4) != 0 ? 2 : (s.param & 1);
        const int32_t mode = (s.param & 2) != 0 ? 1 : 2;
        const int32_t r = mswOpenStream(ctx_, which, mode);
        MSW_FUZZ_CHECK(r == 0 || r == 1, "mswOpenStream gave %d", r);
        break;
      }
      case 3: {
        const int32_t r =
            mswCloseStream(ctx_, (s.param & 4) != 0 ? 5 : (s.param & 1));
        MSW_FUZZ_CHECK(r == 0 || r == 1, "mswCloseStream gave %d", r);
        break;
      }
      case 4:
        selected_ = kNames[s.param];
        if (handlers().open(stream()) != 0) opened_.push_back(selected_);
        break;
      case 5: {
        static std::vector<uint8_t> data(65536 + 16);
        const int32_t count = kReadCounts[s.param & 7];
        const int32_t r = handlers().read(stream(), data.data(), count);
        MSW_FUZZ_CHECK(r <= 0 || (count >= 0 && r <= count),
                       "objectRead of %d gave %d", count, r);
        break;
      }
      case 6:
        handlers().seek(stream(), kSeekOffsets[s.param & 3], s.param >> 2);
        break;
      case 7:
        handlers().tell(stream());
        break;
      case 8:
        handlers().close(stream());
        break;
      case 9:
        host_.failAllocation(1 + s.param);
        break;
      case 10: {
        const ContainerOp op = kFaultOps[s.param & 7];
        if (op == ContainerOp::closeDuplicate ||
            op == ContainerOp::closeStream) {
          // A library that fails these keeps the handle; not ours to count.
          containerMayLeak_ = true;
        }
        box_.failCall(op, 1 + (s.param >> 3));
        break;
      }
      case 11:
        box_.shortRead(1, s.param);
        break;
      case 12:
        box_.wrongSeek(1, s.param - 8);
        break;
      case 13:
        handlersWithoutContext();
        break;
      case 14:
        box_.clearFaults();
        host_.failAllocation(0);
        break;
      case 15:
        // A whole header or footer stream, as the driver reads one.
        mswOpenStream(ctx_, s.param & 1, (s.param & 2) != 0 ? 1 : 2);
        fillRun();
        mswCloseStream(ctx_, s.param & 1);
        break;
      default:
        break;
    }
  }

  const ObjectStreamHandlers& handlers() {
    MSW_FUZZ_CHECK(host_.handlerRegistrations() > 0,
                   "document open without object handlers");
    return host_.handlers();
  }

  HostStream* stream() {
    stream_ = HostStream{};
    stream_.name = selected_.c_str();
    stream_.context = ctx_;
    return &stream_;
  }

  void handlersWithoutContext() {
    HostStream s{};
    s.name = "0";
    const ObjectStreamHandlers& h = handlers();
    uint8_t b[4];
    MSW_FUZZ_CHECK(h.open(&s) == 0 && h.read(&s, b, 4) == 0 &&
                       h.seek(&s, 0, 0) == 0 && h.tell(&s) == -1 &&
                       h.close(&s) == 1,
                   "handlers without a context");
  }

  // One fill; true while the stream goes on.
  bool fill() {
    // The decoder must know whether a section is open; the reader says.
    decodeState_.columnsOpen = ctx_->mode.columnsOpen != 0;
    int32_t bytes = kUntouched;
    int32_t percent = kUntouched;
    const int32_t r = mswFillBuffer(ctx_, buffer_.data(), &bytes, &percent, 0);
    if (r == 0) {
      MSW_FUZZ_CHECK(bytes == kUntouched && percent == kUntouched,
                     "failed fill wrote bytes %d percent %d", bytes, percent);
      clearBuffer(MSW_MAX_FILL_BYTES);
      return false;
    }
    MSW_FUZZ_CHECK(r == 1, "mswFillBuffer gave %d", r);
    MSW_FUZZ_CHECK(
        bytes >= 0 && static_cast<uint32_t>(bytes) <= MSW_MAX_FILL_BYTES,
        "fill reports %d bytes", bytes);
    MSW_FUZZ_CHECK(percent >= 0 && percent <= 100, "fill reports %d percent",
                   percent);
    const size_t n = static_cast<size_t>(bytes);
    const size_t windowEnd = std::min(buffer_.size(), n + kOverrunWindow);
    for (size_t i = n; i < windowEnd; ++i) {
      MSW_FUZZ_CHECK(buffer_[i] == kUnwritten,
                     "fill of %zu bytes wrote byte %zu", n, i);
    }
    decode(n);
    MSW_FUZZ_CHECK(decodeState_.columnsOpen == (ctx_->mode.columnsOpen != 0),
                   "column tokens disagree with the reader's section state");
    clearBuffer(windowEnd);
    return percent < 100;
  }

  void fillRun() {
    for (int i = 0; i < kMaxFillsPerRun && fill(); ++i) {
    }
  }

  void decode(size_t n) {
    std::span<const uint8_t> out(buffer_.data(), n);
    size_t offset = 0;
    msw::host::Token token;
    msw::host::DecodeStatus status;
    while ((status = msw::host::decodeNext(out, offset, decodeState_, token)) ==
           msw::host::DecodeStatus::ok) {
    }
    MSW_FUZZ_CHECK(status == msw::host::DecodeStatus::end,
                   "decoder: %s at %zu of %zu (code 0x%02X)",
                   msw::host::decodeStatusName(status), offset, n,
                   offset < n ? out[offset] : 0);
  }

  void clearBuffer(size_t upTo) {
    std::memset(buffer_.data(), kUnwritten, std::min(upTo, buffer_.size()));
  }

  void finish() {
    if (ctx_ != nullptr) {
      box_.clearFaults();
      host_.failAllocation(0);
      // The host closes what it opened; the reader leaves that to it.
      for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) {
        selected_ = *it;
        handlers().close(stream());
      }
      const int32_t r = mswFreeContext(ctx_);
      MSW_FUZZ_CHECK(r == FakeHost::kDefaultFreeResult,
                     "mswFreeContext gave %d", r);
      ctx_ = nullptr;
      box_.watch(nullptr);
    }
    MSW_FUZZ_CHECK(host_.balanced(), "host after free: %s",
                   host_.report().c_str());
    for (const std::string& e : box_.errors()) {
      msw::fuzz::finding("container misuse: %s", e.c_str());
    }
    MSW_FUZZ_CHECK(box_.openHandles() == 0, "document handle left open");
    MSW_FUZZ_CHECK(containerMayLeak_ || box_.openDuplicates() == 0,
                   "object handle lost");
  }

  const Mn0Input& input_;
  FakeHost host_;
  MemoryContainer box_;
  ReaderContext* ctx_ = nullptr;
  // One fill buffer for every input, left all kUnwritten after each fill.
  static std::vector<uint8_t>& sharedBuffer() {
    static std::vector<uint8_t> buffer(MSW_MAX_FILL_BYTES, kUnwritten);
    return buffer;
  }
  std::vector<uint8_t>& buffer_ = sharedBuffer();
  msw::host::DecodeState decodeState_;
  HostStream stream_{};
  std::string selected_ = "0";
  std::vector<std::string> opened_;
  bool containerMayLeak_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Mn0Input input = msw::fuzz::splitMn0Input(data, size);
  Session session(input);
  session.run();
  return 0;
}
