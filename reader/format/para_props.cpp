// Paragraph properties: the property codes, tab changes, and the paragraph
// tokens at run starts.
#include "format/para_props.h"

#include <cstring>

#include "interface/host_io.h"
#include "interface/le_read.h"
#include "interface/reader_context.h"
#include "mswreader/mn0_format.h"
#include "text/tokens.h"

namespace msw {

namespace {

// Decodes the code entries of a paragraph record into a ParaRun and sends the paragraph tokens at
// run starts. Each entry overwrites or adjusts fields of the run in record order, and a tab change
// rebuilds the run's whole list of stops. Sending compares the run at runIndex with its neighbour
// in the page or with the snapshot, which has to be taken before a page load clears the runs.
enum : uint8_t {
  kCodeFormatByte = MN0_PARA_CODE_ALIGN,
  kCodeTabChange = MN0_PARA_CODE_TABS,
  kCodeFormatB = MN0_PARA_CODE_RIGHT,
  kCodeFormatA = MN0_PARA_CODE_LEFT,
  kCodeFormatAAdd = MN0_PARA_CODE_LEFT_ADD,
  kCodeFormatC = MN0_PARA_CODE_FIRST_LINE,
  kCodeParaFlag = MN0_PARA_CODE_FLAG,
  kCodeSpacingA = MN0_PARA_CODE_BEFORE,
  kCodeSpacingB = MN0_PARA_CODE_AFTER
};

constexpr uint8_t kParaFlagSet = MSW_PARA_FLAG_SET;

// The stored alignments and tab kinds share their codes, as do the token's
// (the stored codes swap centre and right); both go through this one table.
static_assert(MN0_ALIGN_CENTRE == MN0_TAB_CENTRE &&
              MN0_ALIGN_RIGHT == MN0_TAB_RIGHT &&
              MN0_ALIGN_JUSTIFY == MN0_TAB_DECIMAL);
static_assert(MSW_ALIGN_CENTRE == MSW_TAB_CENTRE &&
              MSW_ALIGN_RIGHT == MSW_TAB_RIGHT &&
              MSW_ALIGN_JUSTIFY == MSW_TAB_DECIMAL);
// The mask lets a whole tab descriptor be passed in: 0x0A has kind 2, right, under its leader
// bits.
uint8_t remapKind(uint32_t kind) {
  static constexpr uint8_t kKinds[4] = {MSW_TAB_LEFT, MSW_TAB_CENTRE,
                                        MSW_TAB_RIGHT, MSW_TAB_DECIMAL};
  static_assert(MN0_TAB_LEFT == 0 && MN0_TAB_CENTRE == 1 &&
                MN0_TAB_RIGHT == 2 && MN0_TAB_DECIMAL == 3);
  return kKinds[kind & MN0_TAB_KIND_MASK];
}

// Only the leader bits count, so 0x0A gives dots; a value with no case of its own, such as 40,
// gives no leader.
uint8_t leaderFor(uint8_t descriptor) {
  switch (descriptor & MN0_TAB_LEADER_MASK) {
    case MN0_TAB_LEADER_DOTS:
      return MSW_LEADER_DOTS;
    case MN0_TAB_LEADER_HYPHENS:
      return MSW_LEADER_HYPHENS;
    case MN0_TAB_LEADER_UNDERSCORES:
      return MSW_LEADER_UNDERSCORES;
    case MN0_TAB_LEADER_EQUALS:
      return MSW_LEADER_EQUALS;
    default:
      return MSW_LEADER_NONE;
  }
}

// The tab change is copied into host memory before it is applied. The
// caller has checked that the n bytes are inside the record.
int32_t applyTabChangeCode(ReaderContext& ctx, ParaRun& run,
                           const uint8_t* operand, uint32_t n) {
  auto* copy = static_cast<uint8_t*>(hostAlloc(ctx, n));
  if (copy == nullptr) return 0;
  if (n != 0) std::memcpy(copy, operand, n);
  applyTabChanges(run, copy, n);
  // The run has its own copies of the positions and kinds by now, so nothing points into this
  // block.
  hostFree(ctx, copy);
  return 1;
}

void putI16(ReaderContext& ctx, int16_t value) {
  // Widening through int32_t keeps the sign: -360 is sent as 0xFFFFFE98.
  putU32(ctx, static_cast<uint32_t>(static_cast<int32_t>(value)));
}

}  // namespace

// Returns 0 only when the copy for a tab change cannot be allocated, which fails the page load. A
// cut-off entry still returns 1 and keeps the values set before it. For example, the bytes 18,
// 0xD0, 0x02, 5, 1 set formatA to 720 and then the alignment to centre.
int32_t decodeParaProperties(ReaderContext& ctx, ParaRun& run,
                             const uint8_t* codes, uint32_t n) {
  const Bytes b{codes, n};
  uint32_t at = 0;
  while (at < n) {
    const uint8_t code = codes[at++];
    const uint32_t left = n - at;
    // An entry whose operand runs past the record ends the record.
    if (code >= kCodeFormatB && code <= kCodeSpacingB) {
      if (left < 2) break;
      const uint16_t v = readU16(b, at);
      at += 2;
      switch (code) {
        case kCodeFormatB:
          run.formatB = static_cast<int16_t>(v);
          break;
        case kCodeFormatA:
          run.formatA = static_cast<int16_t>(v);
          break;
        case kCodeFormatAAdd:
          // The sum is cut to 16 bits, so an addend can be negative: 720 plus 0xFE98 gives 360.
          // Order matters, as a later kCodeFormatA replaces the sum.
          run.formatA =
              static_cast<int16_t>(static_cast<uint16_t>(run.formatA) + v);
          break;
        case kCodeFormatC:
          run.formatC = static_cast<int16_t>(v);
          break;
        case kCodeParaFlag:
          run.paraFlag = v != 0 ? kParaFlagSet : 0;
          break;
        case kCodeSpacingA:
          run.spacingA = static_cast<int16_t>(v);
          break;
        default:
          run.spacingB = static_cast<int16_t>(v);
          break;
      }
    } else if (code == kCodeTabChange) {
      if (left < 1) break;
      const uint32_t length = codes[at++];
      if (length > n - at) break;
      if (applyTabChangeCode(ctx, run, codes + at, length) == 0) return 0;
      at += length;
    } else {
      // Every other code is taken to have one operand byte, which is consumed even when the code
      // is ignored, so that the next entry is found. An alignment above 3 leaves formatByte as it
      // was.
      if (left < 1) break;
      const uint8_t v = codes[at++];
      if (code == kCodeFormatByte && v <= MN0_ALIGN_JUSTIFY) {
        run.formatByte = remapKind(v);
      }
    }
  }
  return 1;
}

// The operand holds a deletion count, that many u16 positions, an addition count, that many u16
// positions and then one descriptor byte for each addition. Deleting 720 and adding a right stop
// with dots at 1440 takes seven bytes: 1, 0xD0, 0x02, 1, 0xA0, 0x05, 0x0A.
void applyTabChanges(ParaRun& run, const uint8_t* operand, uint32_t n) {
  const Bytes b{operand, n};
  // A change whose counts claim more bytes than it has is ignored whole.
  if (n < 1) return;
  const uint32_t deletions = readU8(b, 0);
  // Proves that the addition count lies inside the operand before it is read. Both counts are
  // single bytes, so the sums cannot overflow.
  if (1 + 2 * deletions + 1 > n) return;
  const uint32_t additions = readU8(b, 1 + 2 * deletions);
  if (1 + 2 * deletions + 1 + 3 * additions > n) return;

  const int32_t before = run.tabCount < 0              ? 0
                         : run.tabCount > kMaxTabStops ? kMaxTabStops
                                                       : run.tabCount;
  for (uint32_t d = 0; d < deletions; ++d) {
    const int32_t position = readU16(b, 1 + 2 * d);
    for (int32_t j = 0; j < before; ++j) {
      // Zero marks a deleted stop, and the merge below skips it. Only an exact match of the
      // position deletes.
      if (run.tabPositions[j] == position) run.tabPositions[j] = 0;
    }
  }

  int32_t positions[kMaxTabStops] = {};
  int32_t kinds[kMaxTabStops] = {};
  int32_t k = 0;
  const uint32_t addedAt = 1 + 2 * deletions + 1;
  const uint32_t descriptorsAt = addedAt + 2 * additions;
  // Additions fill the list first, so when it is full the older stops are the ones dropped. With
  // stops at 720 and 1440, deleting 720 and adding 2880 leaves 2880, 1440; the list is not sorted.
  for (uint32_t a = 0; a < additions && k < kMaxTabStops; ++a, ++k) {
    const uint8_t descriptor = readU8(b, descriptorsAt + a);
    positions[k] = readU16(b, addedAt + 2 * a);
    kinds[k] = remapKind(descriptor);
    run.tabLeader = leaderFor(descriptor);
  }
  // The stops that survive the deletions follow the additions.
  for (int32_t j = 0; j < before && k < kMaxTabStops; ++j) {
    if (run.tabPositions[j] == 0) continue;
    positions[k] = run.tabPositions[j];
    kinds[k] = run.tabKinds[j];
    ++k;
  }
  // Whole arrays are copied, so the entries past the new count become zero.
  std::memcpy(run.tabPositions, positions, sizeof positions);
  std::memcpy(run.tabKinds, kinds, sizeof kinds);
  run.tabCount = k;
}

void takeParaSnapshot(ReaderContext& ctx) {
  ParaFormatState& f = ctx.paraFormat;
  const int32_t i = ctx.bins.paras.runIndex;
  // An index past the table (every run of the page left out) names no run.
  if (i < 0 || i >= kMaxRunsPerPage) {
    std::memset(&f.paraSnapshot, 0, sizeof f.paraSnapshot);
    return;
  }
  // This has to be a copy: a page load clears and refills the runs in place. If a shorter page had
  // all its runs left out, the index names a cleared entry and the snapshot is empty too.
  f.paraSnapshot = ctx.bins.paras.runs[i];
}

void emitParaFormatting(ReaderContext& ctx) {
  const BinTableState& bins = ctx.bins;
  ParaFormatState& f = ctx.paraFormat;
  const int32_t i = bins.paras.runIndex;
  if (i < 0 || i >= kMaxRunsPerPage) return;
  const ParaRun& run = bins.paras.runs[i];
  const bool first = i == 0 && bins.paras.pageCursor == 1;

  const ParaRun* base = &f.paraSnapshot;
  // Run 0 has no neighbour in the page, so it is compared with the snapshot, as is any run while
  // the flag is set.
  if (i != 0 && f.paraUseSnapshot == 0) base = &bins.paras.runs[i - 1];
  f.paraUseSnapshot = 0;

  // One changed value sends all four, so the token stands by itself.
  if (base->formatA != run.formatA || base->formatB != run.formatB ||
      base->formatC != run.formatC || base->formatByte != run.formatByte ||
      first) {
    putU8(ctx, TK_PARA_FORMAT);
    putI16(ctx, run.formatA);
    putI16(ctx, run.formatB);
    putI16(ctx, run.formatC);
    putU8(ctx, run.formatByte);
  }

  // Tab stops go out at every run that has any, changed or not.
  if (run.tabCount > 0) {
    // The count goes out ahead of the stops, so the token and the loop must use the same limited
    // value.
    const int32_t count =
        run.tabCount > kMaxTabStops ? kMaxTabStops : run.tabCount;
    putU8(ctx, TK_TAB_STOPS);
    putU32(ctx, static_cast<uint32_t>(count));
    for (int32_t s = 0; s < count; ++s) {
      putU8(ctx, static_cast<uint8_t>(run.tabKinds[s]));
      putU32(ctx, static_cast<uint32_t>(run.tabPositions[s]));
    }
  }

  if (base->spacingA != run.spacingA || base->spacingB != run.spacingB ||
      first) {
    putU8(ctx, TK_PARA_SPACING);
    putI16(ctx, run.spacingA);
    putI16(ctx, run.spacingB);
  }

  // The first run sends its flag even when it is clear.
  if (base->paraFlag != run.paraFlag || first) {
    putU8(ctx, TK_PARA_FLAG);
    putU8(ctx, run.paraFlag);
  }
}

}  // namespace msw
