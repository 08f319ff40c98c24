// Paragraph properties: the property codes, tab changes and the paragraph
// tokens at run starts.
#pragma once

#include <cstdint>

#include "mswreader/abi.h"

struct ReaderContext;

namespace msw {

constexpr int32_t kMaxTabStops = MSW_MAX_TAB_STOPS;

struct ParaRun {
  int32_t startFc;
  int16_t formatA;
  int16_t formatB;
  int16_t formatC;
  uint8_t formatByte;
  uint8_t paraFlag;
  int16_t spacingA;
  int16_t spacingB;
  int32_t tabCount;
  uint8_t tabLeader;
  int32_t tabPositions[kMaxTabStops];
  int32_t tabKinds[kMaxTabStops];
};

struct ParaFormatState {
  int32_t paraUseSnapshot;
  ParaRun paraSnapshot;
};

// Applies `n` code bytes to `run`; 0 only when a tab change gets no memory.
int32_t decodeParaProperties(ReaderContext& ctx, ParaRun& run,
                             const uint8_t* codes, uint32_t n);
// One tab change operand of `n` bytes.
void applyTabChanges(ParaRun& run, const uint8_t* operand, uint32_t n);
void takeParaSnapshot(ReaderContext& ctx);
// At most MSW_PARA_EMISSION_MAX_BYTES.
void emitParaFormatting(ReaderContext& ctx);

}  // namespace msw
