// The header and the sectors it places: the sector size, which sectors lie
// whole in the file, and the FAT's own sectors, which the header lists and
// DIFAT sectors continue. Every later read rests on what is checked here.
#include <string.h>

#include "container/cfb_format.h"
#include "container/cfb_internal.h"

namespace msw::container::detail {

using namespace msw::cfb;

// A sector whose every byte lies in the file (FAT, DIFAT, directory and mini
// FAT sectors are read whole).
bool wholeSector(const CfbFile& file, uint32_t sector) {
  if (sector >= file.sectorsInFile) return false;
  uint64_t offset = sectorOffset(file, sector);
  return offset < file.size && file.sectorBytes <= file.size - offset;
}

bool readSignedHeader(CfbFile& file, Failure* why) {
  if (file.size < sizeof kSignature) return fail(why, Fault::kNoSignature);
  const uint32_t have = file.size < kHeaderBytes ? file.size : kHeaderBytes;
  if (!readAt(file, 0, file.header, have)) return failRead(file, why);
  if (memcmp(file.header, kSignature, sizeof kSignature) != 0) {
    return fail(why, Fault::kNoSignature);
  }
  if (have < kHeaderBytes) return fail(why, Fault::kHeaderCut);
  return true;
}

bool readHeader(CfbFile& file, Failure* why) {
  if (!readSignedHeader(file, why)) return false;
  const uint8_t* h = file.header;
  if (le16(h + kOffByteOrder) != kByteOrderMark) {
    return fail(why, Fault::kByteOrder);
  }
  uint16_t major = le16(h + kOffMajorVersion);
  uint16_t shift = le16(h + kOffSectorShift);
  if (!((major == 3 && shift == kShiftV3) || (major == 4 && shift == kShiftV4)))
    return fail(why, Fault::kVersion);
  if (le16(h + kOffMiniSectorShift) != kMiniSectorShift) {
    return fail(why, Fault::kMiniSectorSize);
  }
  if (le32(h + kOffMiniCutoff) != kMiniStreamCutoff) {
    return fail(why, Fault::kMiniCutoff);
  }
  file.majorVersion3 = major == 3;
  file.sectorShift = shift;
  file.sectorBytes = 1u << shift;
  // The header fills sector -1; a short last sector still counts.
  file.sectorsInFile = file.size > file.sectorBytes
                           ? static_cast<uint32_t>(
                                 ceilShift(file.size - file.sectorBytes, shift))
                           : 0;
  return true;
}

bool readFatSectors(CfbFile& file, Failure* why) {
  const uint8_t* h = file.header;
  const uint32_t perSector = file.sectorBytes / 4;
  uint32_t fatCount = le32(h + kOffFatSectorCount);
  uint32_t difatCount = le32(h + kOffDifatSectorCount);
  if (fatCount == 0) return fail(why, Fault::kNoFat);
  if (fatCount > file.sectorsInFile) return fail(why, Fault::kFatCount);
  if (difatCount > file.sectorsInFile) return fail(why, Fault::kDifatCount);
  if (fatCount > kHeaderDifatEntries + uint64_t{difatCount} * (perSector - 1)) {
    return fail(why, Fault::kFatListShort);
  }
  file.fatSectors = allocWords(file.memory, fatCount);
  if (file.fatSectors == nullptr) return fail(why, Fault::kNoMemory);
  uint32_t found = 0;
  for (; found < fatCount && found < kHeaderDifatEntries; ++found) {
    uint32_t sector = le32(h + kOffHeaderDifat + 4 * found);
    if (!wholeSector(file, sector)) return fail(why, Fault::kFatSectorOutside);
    file.fatSectors[found] = static_cast<uint32_t>(sectorOffset(file, sector));
  }
  // The rest of the list is in DIFAT sectors; the header's count bounds the
  // walk, so a looping DIFAT chain ends too.
  uint32_t difat = le32(h + kOffFirstDifatSector);
  for (uint32_t d = 0; d < difatCount && found < fatCount; ++d) {
    if (difat == kEndOfChain) break;
    if (!wholeSector(file, difat)) return fail(why, Fault::kDifatOutside);
    const uint64_t words = sectorOffset(file, difat);
    for (uint32_t k = 0; k + 1 < perSector && found < fatCount; ++k) {
      uint32_t sector = 0;
      if (!readU32(file, words + 4 * k, &sector)) return failRead(file, why);
      if (!wholeSector(file, sector)) {
        return fail(why, Fault::kFatSectorOutside);
      }
      file.fatSectors[found++] =
          static_cast<uint32_t>(sectorOffset(file, sector));
    }
    if (!readU32(file, words + 4 * (perSector - 1), &difat)) {
      return failRead(file, why);
    }
  }
  if (found < fatCount) return fail(why, Fault::kFatListShort);
  file.fatSectorCount = fatCount;
  uint64_t fatEntries = uint64_t{fatCount} * perSector;
  file.sectorLimit = fatEntries < file.sectorsInFile
                         ? static_cast<uint32_t>(fatEntries)
                         : file.sectorsInFile;
  return true;
}

}  // namespace msw::container::detail
