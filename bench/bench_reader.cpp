// Whole-document conversion through the exports, in process, over a memory
// container: open, fill to 100 percent, free. Each case reports the text's
// MB/s and `x_memcpy`, its time over that of one memcpy of the same bytes
// (measured in the same process before the timed loop).
//
//   plain_paragraphs  64 MiB of paragraphs (no property pages: 16-bit page
//                     numbers cannot reach behind that much text)
//   run_every_20      a character run change every 20 bytes (fonts and an
//                     attribute switching); the bin table's 16-bit length caps
//                     this document at about 4 MiB
//   tabs_and_fields   64 MiB dense with tabs, page-number and date fields
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interface/reader_context.h"
#include "mswreader/abi.h"
#include "support/doc_builder.h"
#include "support/fake_host.h"
#include "support/memory_container.h"

namespace {

using msw::test::DocBuilder;
using msw::test::FakeHost;
using msw::test::MemoryContainer;
using msw::test::Run;

constexpr size_t kMiB = 1024 * 1024;

// Deterministic words of 2 to 9 letters, no control bytes.
std::string words(size_t length, uint32_t seed) {
  std::string s;
  s.reserve(length);
  uint32_t x = seed;
  while (s.size() < length) {
    x = x * 1664525u + 1013904223u;
    const size_t n = 2 + (x >> 28) % 8;
    for (size_t i = 0; i < n && s.size() < length; ++i) {
      s.push_back(static_cast<char>('a' + (x >> (i * 3)) % 26));
    }
    if (s.size() < length) s.push_back(' ');
  }
  return s;
}

// Paragraphs of about 70 bytes ending in 13 10, the last in a lone 13.
std::string paragraphs(size_t length) {
  std::string s = words(length, 7);
  for (size_t i = 68; i + 2 < s.size(); i += 71) {
    s[i] = '\r';
    s[i + 1] = '\n';
  }
  s.back() = '\r';
  return s;
}

std::string plainParagraphsText() { return paragraphs(64 * kMiB); }

// Property pages are addressed by 16-bit page numbers (8 MiB) and sit behind
// the text, so a 64 MiB text has none: its formatting is the default.
std::vector<uint8_t> plainParagraphs(const std::string& text) {
  return DocBuilder().text(text).font(0, "Times New Roman").build();
}

// 20 runs a page: fc entries 0..83, record offsets 84..103, two five-byte
// records at 104 and 110 (bold font 0 size 12, plain font 1 size 10).
constexpr int kRunsPerPage = 20;
constexpr uint32_t kRunBytes = 20;

std::array<uint8_t, 128> runPage(uint32_t firstFc, int runs, uint32_t endFc) {
  std::array<uint8_t, 128> page{};
  auto putU32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k)
      page[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  for (int i = 0; i < runs; ++i) putU32(4 * i, firstFc + kRunBytes * i);
  putU32(4 * runs, endFc);
  for (int i = 0; i < runs; ++i) {
    page[4 * runs + 4 + i] = (i % 2 == 0) ? 104 : 110;
  }
  const uint8_t bold[] = {5, 0x01, 0x00, 0x00, 0x00, 0x18};
  const uint8_t plain[] = {5, 0x00, 0x00, 0x01, 0x00, 0x14};
  std::memcpy(page.data() + 104, bold, sizeof bold);
  std::memcpy(page.data() + 110, plain, sizeof plain);
  page[127] = static_cast<uint8_t>(runs);
  return page;
}

std::string runEvery20Text() { return paragraphs(4 * kMiB); }

std::vector<uint8_t> runEvery20(const std::string& text) {
  DocBuilder doc;
  doc.text(text).font(0, "Times New Roman").font(1, "Arial");
  const uint32_t end = 256 + static_cast<uint32_t>(text.size());
  for (uint32_t fc = 256; fc < end; fc += kRunsPerPage * kRunBytes) {
    const uint32_t left = (end - fc + kRunBytes - 1) / kRunBytes;
    const int runs = static_cast<int>(
        std::min<uint32_t>(left, static_cast<uint32_t>(kRunsPerPage)));
    const uint32_t pageEnd = std::min(end, fc + runs * kRunBytes);
    doc.rawCharPage(runPage(fc, runs, pageEnd));
  }
  doc.paraPage({Run::codes(256, {0x15, 0xF0, 0x00})});
  return doc.build();
}

// Tabs, page numbers and dates every few bytes.
std::string tabsAndFieldsText() {
  const std::string unit = "Item\t12\x02 of \x03\tok\r\n";
  std::string s;
  s.reserve(64 * kMiB);
  while (s.size() + unit.size() <= 64 * kMiB) s += unit;
  s.back() = '\r';
  return s;
}

std::vector<uint8_t> tabsAndFields(const std::string& text) {
  return DocBuilder().text(text).font(0, "Times New Roman").build();
}

// Best of a few memcpy passes over the text: the yardstick.
double memcpySeconds(const std::string& text) {
  std::vector<uint8_t> to(text.size());
  double best = 1e30;
  for (int k = 0; k < 5; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(to.data(), text.data(), text.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// Open, fill to 100, free. Returns the bytes of tokens written, 0 on failure.
uint64_t convert(FakeHost& host, MemoryContainer& box,
                 std::vector<uint8_t>& out) {
  int32_t err = 0;
  ReaderContext* ctx = mswAllocateContext(host.cookie(), host.callback(), &err,
                                          host.services(), 0);
  if (ctx == nullptr) return 0;
  box.fill(ctx->head.containerIo);
  uint64_t total = 0;
  if (mswInitDoc(ctx, 0, 0, box.source()) == 1) {
    for (;;) {
      int32_t bytes = 0;
      int32_t percent = 0;
      if (mswFillBuffer(ctx, out.data(), &bytes, &percent, 0) != 1) {
        total = 0;
        break;
      }
      total += static_cast<uint64_t>(bytes);
      if (percent >= 100) break;
    }
  }
  mswFreeContext(ctx);
  box.clearCalls();
  return total;
}

void runCase(benchmark::State& state, const std::string& text,
             const std::vector<uint8_t>& mn0) {
  FakeHost host;
  MemoryContainer box;
  box.addStream("MN0", mn0);
  std::vector<uint8_t> out(MSW_MAX_FILL_BYTES);
  const double yardstick = memcpySeconds(text);
  uint64_t tokens = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    tokens = convert(host, box, out);
    if (tokens == 0) {
      state.SkipWithError("conversion failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  const auto t1 = std::chrono::steady_clock::now();
  const double perIteration = std::chrono::duration<double>(t1 - t0).count() /
                              static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["x_memcpy"] = perIteration / yardstick;
  state.counters["memcpy_MB/s"] =
      static_cast<double>(text.size()) / yardstick / 1e6;
  state.counters["out_per_in"] =
      static_cast<double>(tokens) / static_cast<double>(text.size());
}

void BM_plain_paragraphs(benchmark::State& state) {
  static const std::string text = plainParagraphsText();
  static const std::vector<uint8_t> mn0 = plainParagraphs(text);
  runCase(state, text, mn0);
}

void BM_run_every_20(benchmark::State& state) {
  static const std::string text = runEvery20Text();
  static const std::vector<uint8_t> mn0 = runEvery20(text);
  runCase(state, text, mn0);
}

void BM_tabs_and_fields(benchmark::State& state) {
  static const std::string text = tabsAndFieldsText();
  static const std::vector<uint8_t> mn0 = tabsAndFields(text);
  runCase(state, text, mn0);
}

BENCHMARK(BM_plain_paragraphs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_run_every_20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_tabs_and_fields)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
