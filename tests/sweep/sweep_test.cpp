// Failure injection over whole conversions: for each rich document, the
// N-th allocation fails, then the N-th container call, for every N up to
// what a full conversion makes (opening, fills to 100, header and footer
// streams, object reads). Each time the entry point in which the fault
// fell reports failure, the host goes on with the rest of its conversion,
// mswFreeContext gives everything back and nothing else is disturbed.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "host/tokens/token_decoder.h"
#include "interface/reader_context.h"
#include "support/compound_file.h"
#include "support/fake_host.h"
#include "support/memory_container.h"
#include "sweep/rich_documents.h"

namespace msw::test {
namespace {

enum class Source {
  memory,        // the test container, whose every call can be failed
  compoundFile,  // the real container library over a compound file
};

// One entry-point or handler call of the conversion.
struct Step {
  std::string what;
  uint32_t allocationsBefore = 0;
  uint32_t allocationsAfter = 0;
  size_t callsBefore = 0;
  size_t callsAfter = 0;
  int32_t result = 0;
  bool failed = false;  // the call reported failure
};

struct Fault {
  bool allocation = false;  // else a container call
  uint32_t n = 0;           // allocation number or container call number
  ContainerOp op = ContainerOp::open;
  uint32_t nthOfOp = 0;
};

constexpr int kMaxFills = 200;
constexpr int kMaxObjectReads = 100;
constexpr int32_t kObjectReadBytes = 256;

// A host converting one document the way the command-line host does,
// carrying on after every failure.
class Conversion {
 public:
  Conversion(const rich::Document& doc, Source source, bool containerAllocates)
      : source_(source), buffer_(MSW_MAX_FILL_BYTES) {
    if (source == Source::memory) {
      box_.addStream("MN0", doc.doc.build());
      for (auto& [name, bytes] : doc.doc.ownStreams()) {
        box_.addStream(name, bytes);
      }
      box_.allocateFromHost(containerAllocates);
      host_.enableLibraryLoading(MemoryContainer::fillFunction());
    } else {
      std::vector<cfb::StreamSpec> extra;
      for (auto& [name, bytes] : doc.doc.ownStreams()) {
        extra.push_back({name, bytes});
      }
      file_ = worksFile(doc.doc.build(), extra);
      record_ = ContainerSource{MSW_SOURCE_MEMORY, nullptr, file_.data(),
                                static_cast<uint32_t>(file_.size())};
      host_.enableLibraryLoading(&qzolefioFill);
    }
  }

  FakeHost& host() { return host_; }
  MemoryContainer& box() { return box_; }
  const std::vector<Step>& steps() const { return steps_; }
  int streamsRead() const { return streamsRead_; }
  int objectsRead() const { return objectsRead_; }

  void inject(const Fault& f) {
    if (f.allocation) {
      host_.failAllocation(f.n);
    } else {
      box_.failCall(f.op, f.nthOfOp);
    }
  }

  void run() {
    int32_t err = -1;
    call("mswAllocateContext", [&] {
      ctx_ = mswAllocateContext(host_.cookie(), host_.callback(), &err,
                                host_.services(), 0);
      return ctx_ != nullptr ? 1 : 0;
    });
    EXPECT_EQ(err, 0);
    if (ctx_ == nullptr) return;
    if (source_ == Source::memory) box_.watch(ctx_);
    const void* source = source_ == Source::memory ? box_.source() : &record_;
    if (call("mswInitDoc", [&] { return mswInitDoc(ctx_, 0, 0, source); })) {
      readStream("main");
      readHeaderOrFooter(0, headerMode_, headerAnchor_);
      readHeaderOrFooter(1, footerMode_, footerAnchor_);
    }
    call("mswFreeContext", [&] {
      mswFreeContext(ctx_);
      return 1;
    });
    ctx_ = nullptr;
    box_.watch(nullptr);
  }

 private:
  size_t containerCalls() const { return box_.calls().size(); }

  // Runs one call and records it; true when it succeeded.
  bool call(
      const std::string& what, const std::function<int32_t()>& f,
      const std::function<bool(int32_t)>& failed = [](int32_t r) {
        return r == 0;
      }) {
    Step s;
    s.what = what;
    s.allocationsBefore = host_.allocations();
    s.callsBefore = containerCalls();
    s.result = f();
    s.allocationsAfter = host_.allocations();
    s.callsAfter = containerCalls();
    s.failed = failed(s.result);
    steps_.push_back(s);
    return !s.failed;
  }

  void readStream(const std::string& name) {
    for (int i = 0; i < kMaxFills; ++i) {
      int32_t bytes = 0;
      int32_t percent = 0;
      columnsOpen_ = ctx_->mode.columnsOpen != 0;
      if (!call("mswFillBuffer " + name, [&] {
            return mswFillBuffer(ctx_, buffer_.data(), &bytes, &percent, 0);
          })) {
        return;
      }
      std::vector<std::string> objects = scan(bytes);
      for (const std::string& object : objects) readObject(object);
      if (percent >= 100) {
        ++streamsRead_;
        return;
      }
    }
    ADD_FAILURE() << name << " did not reach 100 percent";
  }

  // Notes the layout's header and footer modes and the objects named.
  std::vector<std::string> scan(int32_t bytes) {
    std::vector<std::string> objects;
    std::span<const uint8_t> out(buffer_.data(), static_cast<size_t>(bytes));
    host::DecodeState state;
    state.columnsOpen = columnsOpen_;
    size_t offset = 0;
    host::Token t;
    while (host::decodeNext(out, offset, state, t) == host::DecodeStatus::ok) {
      if (t.code == TK_PAGE_LAYOUT) {
        headerMode_ = static_cast<int>(t.values[6]);
        footerMode_ = static_cast<int>(t.values[7]);
      } else if (t.code == TK_FIELD && t.form == MSW_FIELD_FORM_ANCHOR) {
        (t.byte == MSW_FIELD_HEADER_ANCHOR ? headerAnchor_ : footerAnchor_) =
            true;
      } else if (t.code == TK_OBJECT) {
        objects.emplace_back(t.bytes.begin(), t.bytes.end());
      }
    }
    return objects;
  }

  void readObject(const std::string& name) {
    const ObjectStreamHandlers& h = host_.handlers();
    HostStream s{};
    s.name = name.c_str();
    s.context = ctx_;
    if (!call("objectOpen " + name, [&] { return h.open(&s); })) return;
    std::vector<uint8_t> data(kObjectReadBytes);
    // 0 is the end of the data (or a failed positioning, see below).
    auto readFailed = [](int32_t r) { return r < 0; };
    for (int i = 0; i < kMaxObjectReads; ++i) {
      const bool ok = call(
          "objectRead " + name,
          [&] { return h.read(&s, data.data(), kObjectReadBytes); },
          readFailed);
      if (!ok || steps_.back().result == 0) break;
    }
    call("objectSeek " + name, [&] { return h.seek(&s, 10, MSW_SEEK_SET); });
    call(
        "objectTell " + name, [&] { return h.tell(&s); },
        [](int32_t r) { return r < 0; });
    call(
        "objectRead " + name,
        [&] { return h.read(&s, data.data(), kObjectReadBytes); }, readFailed);
    if (call("objectClose " + name, [&] { return h.close(&s); })) {
      ++objectsRead_;
    }
  }

  // As the command-line host does: the last layout token says how the text
  // is kept, and an anchor without such word still means a stretch.
  void readHeaderOrFooter(int32_t which, int mode, bool anchor) {
    if (mode != MSW_STREAM_BLOCK && mode != MSW_STREAM_IN_TEXT) {
      if (!anchor) return;
      mode = MSW_STREAM_IN_TEXT;
    }
    const std::string name = which == 0 ? "header" : "footer";
    // A failed in-text open still leaves the main text saved: close anyway.
    if (call("mswOpenStream " + name,
             [&] { return mswOpenStream(ctx_, which, mode); })) {
      readStream(name);
    }
    if (!call("mswCloseStream " + name,
              [&] { return mswCloseStream(ctx_, which); })) {
      call("mswCloseStream " + name + " again",
           [&] { return mswCloseStream(ctx_, which); });
    }
  }

  Source source_;
  FakeHost host_;
  MemoryContainer box_;
  std::vector<uint8_t> file_;
  ContainerSource record_{};
  ReaderContext* ctx_ = nullptr;
  std::vector<uint8_t> buffer_;
  std::vector<Step> steps_;
  bool columnsOpen_ = false;  // before the fill being scanned
  int headerMode_ = MSW_STREAM_NONE;
  int footerMode_ = MSW_STREAM_NONE;
  bool headerAnchor_ = false;
  bool footerAnchor_ = false;
  int streamsRead_ = 0;
  int objectsRead_ = 0;
};

}  // namespace

namespace rich {
void PrintTo(const Document& d, std::ostream* os) { *os << d.name; }
}  // namespace rich

namespace {

const Step* stepOfAllocation(const std::vector<Step>& steps, uint32_t n) {
  for (const Step& s : steps) {
    if (s.allocationsBefore < n && n <= s.allocationsAfter) return &s;
  }
  return nullptr;
}

const Step* stepOfCall(const std::vector<Step>& steps, size_t n) {
  for (const Step& s : steps) {
    if (s.callsBefore < n && n <= s.callsAfter) return &s;
  }
  return nullptr;
}

bool starts(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Whether a failing container call must make its entry point fail: the
// results of the release calls are not looked at, tell only counts in a
// fill (the object handlers report positions of their own), and a failed
// read inside objectRead is passed on as -1.
bool mustFail(const Step& step, ContainerOp op) {
  if (step.what == "mswFreeContext") return false;
  if (op == ContainerOp::close) return false;
  if (op == ContainerOp::tell) return starts(step.what, "mswFillBuffer");
  return !starts(step.what, "objectTell");
}

class Sweep : public ::testing::TestWithParam<rich::Document> {
 protected:
  static size_t objectCount(const rich::Document& d) {
    return d.doc.placement().objectData.size();
  }

  // The clean run reads everything the document has.
  void expectComplete(const Conversion& c, const rich::Document& d) {
    for (const Step& s : c.steps()) {
      EXPECT_FALSE(s.failed) << s.what << " failed in the clean run";
    }
    EXPECT_EQ(c.streamsRead(), d.streams);
    EXPECT_EQ(static_cast<size_t>(c.objectsRead()), objectCount(d));
  }

  void expectReleased(Conversion& c, uint32_t leftHandles,
                      uint32_t leftDuplicates, const std::string& where) {
    EXPECT_TRUE(c.host().balanced()) << where << "\n" << c.host().report();
    EXPECT_TRUE(c.box().errors().empty())
        << where << ": " << c.box().errors().front();
    EXPECT_EQ(c.box().openHandles(), leftHandles) << where;
    EXPECT_EQ(c.box().openDuplicates(), leftDuplicates) << where;
  }

  void sweepAllocations(Source source) {
    const rich::Document& d = GetParam();
    Conversion clean(d, source, true);
    clean.run();
    expectComplete(clean, d);
    expectReleased(clean, 0, 0, "clean run");
    const uint32_t total = clean.host().allocations();
    ASSERT_GT(total, 5u);

    for (uint32_t n = 1; n <= total; ++n) {
      const std::string where =
          "allocation " + std::to_string(n) + " of " + std::to_string(total);
      Conversion c(d, source, true);
      c.inject(Fault{true, n});
      c.run();
      EXPECT_EQ(c.host().failedAllocations(), 1u) << where;
      const Step* s = stepOfAllocation(c.steps(), n);
      ASSERT_NE(s, nullptr) << where;
      EXPECT_TRUE(s->failed)
          << where << " (" << s->what << ") returned " << s->result;
      expectReleased(c, 0, 0, where + " (" + s->what + ")");
      if (HasFailure()) return;  // one broken N tells enough
    }
  }
};

TEST_P(Sweep, EveryAllocationOverTheTestContainer) {
  sweepAllocations(Source::memory);
}

TEST_P(Sweep, EveryAllocationOverTheContainerLibrary) {
  sweepAllocations(Source::compoundFile);
}

TEST_P(Sweep, EveryContainerCall) {
  const rich::Document& d = GetParam();
  Conversion clean(d, Source::memory, false);
  clean.run();
  expectComplete(clean, d);
  expectReleased(clean, 0, 0, "clean run");
  const std::vector<ContainerCall> log = clean.box().calls();
  ASSERT_GT(log.size(), 20u);

  uint32_t ofOp[10] = {};
  for (size_t n = 1; n <= log.size(); ++n) {
    const ContainerOp op = log[n - 1].op;
    const uint32_t k = ++ofOp[static_cast<int>(op)];
    const std::string where = "call " + std::to_string(n) + " of " +
                              std::to_string(log.size()) + " (" +
                              log[n - 1].text() + ")";
    Conversion c(d, Source::memory, false);
    c.inject(Fault{false, 0, op, k});
    c.run();
    const std::vector<ContainerCall>& calls = c.box().calls();
    ASSERT_GE(calls.size(), n) << where;
    EXPECT_TRUE(calls[n - 1].injected) << where << ": the run went otherwise";
    const Step* s = stepOfCall(c.steps(), n);
    ASSERT_NE(s, nullptr) << where;
    if (starts(s->what, "objectRead") && op == ContainerOp::read) {
      EXPECT_EQ(s->result, -1) << where << ": the container's -1 passes on";
    } else if (starts(s->what, "objectRead") && op == ContainerOp::seek) {
      EXPECT_EQ(s->result, 0) << where << ": positioning failed";
    } else if (mustFail(*s, op)) {
      EXPECT_TRUE(s->failed)
          << where << " in " << s->what << " returned " << s->result;
    }
    // A library whose close or closeDuplicate fails keeps that handle.
    expectReleased(c, op == ContainerOp::close ? 1 : 0,
                   op == ContainerOp::closeDuplicate ? 1 : 0,
                   where + " in " + s->what);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(RichDocuments, Sweep,
                         ::testing::ValuesIn(rich::documents()),
                         [](const ::testing::TestParamInfo<rich::Document>& p) {
                           return p.param.name;
                         });

}  // namespace
}  // namespace msw::test
