// Chains of sectors through the FAT and of mini sectors through the mini FAT.
// A chain is checked whole and kept as the file offsets of its units, so that
// a bad link fails the open or the select, never a later read.
#include "container/cfb_format.h"
#include "container/cfb_internal.h"

namespace msw::container::detail {

using namespace msw::cfb;

namespace {

uint32_t chainLimit(const CfbFile& file, bool mini) {
  return mini ? file.miniSectorLimit : file.sectorLimit;
}

// The link after `unit`, which must be below chainLimit.
bool nextInChain(CfbFile& file, bool mini, uint32_t unit, uint32_t* next) {
  const uint32_t perShift = file.sectorShift - 2;
  const uint32_t* table = mini ? file.miniFatSectors : file.fatSectors;
  uint32_t within = unit & ((1u << perShift) - 1);
  return readU32(file, uint64_t{table[unit >> perShift]} + 4 * within, next);
}

uint64_t unitOffset(const CfbFile& file, bool mini, uint32_t unit) {
  if (!mini) return sectorOffset(file, unit);
  // unit < miniSectorLimit keeps this inside the mini stream's sectors.
  uint64_t byte = uint64_t{unit} << kMiniSectorShift;
  return uint64_t{file.miniStreamSectors[byte >> file.sectorShift]} +
         (byte & (file.sectorBytes - 1));
}

// The number of links of a chain. A link out of range fails, and so does a
// walk longer than the range has members (a loop).
ChainFault walkChain(CfbFile& file, bool mini, uint32_t start,
                     uint32_t* length) {
  const uint32_t limit = chainLimit(file, mini);
  uint32_t links = 0;
  for (uint32_t unit = start; unit != kEndOfChain; ++links) {
    if (unit == kFreeSector) return ChainFault::kFree;
    if (unit >= limit) return ChainFault::kOutside;
    if (links == limit) return ChainFault::kLoops;
    if (!nextInChain(file, mini, unit, &unit)) return ChainFault::kUnreadable;
  }
  *length = links;
  return ChainFault::kNone;
}

}  // namespace

bool chainFailed(const CfbFile& file, ChainFault fault,
                 const ChainFaults& meaning, Failure* why) {
  switch (fault) {
    case ChainFault::kNone:
      return true;
    case ChainFault::kLoops:
      return fail(why, meaning.loops);
    case ChainFault::kFree:
      return fail(why, meaning.free);
    case ChainFault::kOutside:
      return fail(why, meaning.outside);
    case ChainFault::kShort:
      return fail(why, meaning.shortChain);
    case ChainFault::kPastEnd:
      return fail(why, meaning.pastEnd);
    case ChainFault::kNoMemory:
      return fail(why, Fault::kNoMemory);
    case ChainFault::kUnreadable:
      return failRead(file, why);
  }
  return false;
}

// File offsets of the units that hold the first `bytes` of the chain from
// `start`, in one walk of the whole chain. The chain must end properly and be
// long enough, and every byte that will be read must lie in the file (and,
// for mini sectors, in the mini stream). Nothing is allocated for 0 bytes.
ChainFault collectChain(CfbFile& file, bool mini, uint32_t start,
                        uint64_t bytes, uint32_t** offsets, uint32_t* count) {
  *offsets = nullptr;
  *count = 0;
  if (bytes == 0) return ChainFault::kNone;
  const uint32_t shift = mini ? kMiniSectorShift : file.sectorShift;
  const uint64_t unitBytes = uint64_t{1} << shift;
  const uint64_t need = ceilShift(bytes, shift);
  const uint32_t limit = chainLimit(file, mini);
  if (need > limit) return ChainFault::kPastEnd;
  uint32_t* table = allocWords(file.memory, need);
  if (table == nullptr) return ChainFault::kNoMemory;
  ChainFault fault = ChainFault::kNone;
  uint32_t links = 0;
  for (uint32_t unit = start; unit != kEndOfChain; ++links) {
    if (unit == kFreeSector) {
      fault = ChainFault::kFree;
    } else if (unit >= limit) {
      fault = ChainFault::kOutside;
    } else if (links == limit) {
      fault = ChainFault::kLoops;
    } else if (links < need) {
      uint64_t offset = unitOffset(file, mini, unit);
      uint64_t used = links + 1 < need ? unitBytes : bytes - links * unitBytes;
      bool inFile = offset < file.size && used <= file.size - offset;
      bool inMiniStream =
          !mini ||
          used <= file.miniStreamBytes - (uint64_t{unit} << kMiniSectorShift);
      if (!inFile || !inMiniStream) fault = ChainFault::kPastEnd;
      table[links] = static_cast<uint32_t>(offset);
    }
    if (fault == ChainFault::kNone && !nextInChain(file, mini, unit, &unit)) {
      fault = ChainFault::kUnreadable;
    }
    if (fault != ChainFault::kNone) break;
  }
  if (fault == ChainFault::kNone && links < need) fault = ChainFault::kShort;
  if (fault != ChainFault::kNone) {
    freeBlock(file.memory, table);
    return fault;
  }
  *offsets = table;
  *count = static_cast<uint32_t>(need);
  return ChainFault::kNone;
}

// A chain of whole sectors (directory, mini FAT), as long as it runs.
ChainFault collectWholeChain(CfbFile& file, uint32_t start, uint32_t** offsets,
                             uint32_t* count) {
  *offsets = nullptr;
  *count = 0;
  uint32_t length = 0;
  ChainFault fault = walkChain(file, false, start, &length);
  if (fault != ChainFault::kNone) return fault;
  return collectChain(file, false, start, uint64_t{length} << file.sectorShift,
                      offsets, count);
}

}  // namespace msw::container::detail
