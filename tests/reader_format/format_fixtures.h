// Helpers of the formatting tests: pages written byte by byte, emitters run
// into a buffer and traced, and the run-start walk of the text loop.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "interface/reader_context.h"
#include "support/trace.h"

namespace msw::test {

// A property page laid out by hand, for pages the builder would refuse.
struct RawPage {
  std::array<uint8_t, 128> bytes{};
  uint32_t count;

  explicit RawPage(uint8_t runCount) : count(runCount) {
    bytes[127] = runCount;
  }
  RawPage& fc(uint32_t run, uint32_t value) {
    for (uint32_t k = 0; k < 4; ++k) {
      bytes.at(4 * run + k) = static_cast<uint8_t>(value >> (8 * k));
    }
    return *this;
  }
  // The record-offset byte of a run; nothing is stored when that byte is the
  // count byte or lies outside the page.
  RawPage& offset(uint32_t run, uint8_t at) {
    const uint32_t where = 4 * count + 4 + run;
    if (where < 127) bytes[where] = at;
    return *this;
  }
  RawPage& put(uint32_t at, std::vector<uint8_t> values) {
    for (uint8_t v : values) bytes.at(at++) = v;
    return *this;
  }
};

// What one emitter writes, as a trace.
template <typename Emit>
std::string emitted(ReaderContext& ctx, Emit emit) {
  std::vector<uint8_t> buffer(4096);
  setOutput(ctx, buffer.data());
  emit(ctx);
  const auto n = static_cast<size_t>(bytesWritten(ctx, buffer.data()));
  return trace(std::span<const uint8_t>(buffer.data(), n));
}

// Meets every character run of every page the way the text loop does (emit,
// step on; at the last run of a page with another behind it, step back, take
// the snapshot and load the next page), starting as the first fill does.
// One trace per run met.
inline std::vector<std::string> walkCharRuns(ReaderContext& ctx) {
  std::vector<std::string> out;
  BinTableState& b = ctx.bins;
  takeCharSnapshot(ctx);
  ctx.structure.firstFill = 0;
  ctx.charFormat.charUseSnapshot = 0;
  while (b.chars.runIndex < b.chars.runCount) {
    out.push_back(emitted(ctx, emitCharFormatting));
    ++b.chars.runIndex;
    if (b.chars.runIndex == b.chars.runCount &&
        b.chars.pageCursor < b.chars.pageCount) {
      --b.chars.runIndex;
      takeCharSnapshot(ctx);
      if (loadCharPage(ctx) == 0) {
        out.push_back("page load failed");
        break;
      }
    }
  }
  return out;
}

inline std::vector<std::string> walkParaRuns(ReaderContext& ctx) {
  std::vector<std::string> out;
  BinTableState& b = ctx.bins;
  takeParaSnapshot(ctx);
  ctx.structure.firstFill = 0;
  ctx.paraFormat.paraUseSnapshot = 0;
  while (b.paras.runIndex < b.paras.runCount) {
    out.push_back(emitted(ctx, emitParaFormatting));
    ++b.paras.runIndex;
    if (b.paras.runIndex == b.paras.runCount &&
        b.paras.pageCursor < b.paras.pageCount) {
      --b.paras.runIndex;
      takeParaSnapshot(ctx);
      if (loadParaPage(ctx) == 0) {
        out.push_back("page load failed");
        break;
      }
    }
  }
  return out;
}

}  // namespace msw::test
