// Fixed values of the compound file format, shared by the reader and the
// writer. Constants and pure functions only.
#ifndef MSW_CONTAINER_CFB_FORMAT_H
#define MSW_CONTAINER_CFB_FORMAT_H

#include <stdint.h>

namespace msw::cfb {

inline constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0,
                                          0xA1, 0xB1, 0x1A, 0xE1};

// Header field offsets.
inline constexpr uint32_t kHeaderBytes = 512;
inline constexpr uint32_t kOffMinorVersion = 0x18;
inline constexpr uint32_t kOffMajorVersion = 0x1A;
inline constexpr uint32_t kOffByteOrder = 0x1C;
inline constexpr uint32_t kOffSectorShift = 0x1E;
inline constexpr uint32_t kOffMiniSectorShift = 0x20;
inline constexpr uint32_t kOffDirSectorCount = 0x28;
inline constexpr uint32_t kOffFatSectorCount = 0x2C;
inline constexpr uint32_t kOffFirstDirSector = 0x30;
inline constexpr uint32_t kOffMiniCutoff = 0x38;
inline constexpr uint32_t kOffFirstMiniFatSector = 0x3C;
inline constexpr uint32_t kOffMiniFatSectorCount = 0x40;
inline constexpr uint32_t kOffFirstDifatSector = 0x44;
inline constexpr uint32_t kOffDifatSectorCount = 0x48;
inline constexpr uint32_t kOffHeaderDifat = 0x4C;
inline constexpr uint32_t kHeaderDifatEntries = 109;

inline constexpr uint16_t kMinorVersion = 0x003E;
inline constexpr uint16_t kByteOrderMark = 0xFFFE;
inline constexpr uint32_t kShiftV3 = 9;
inline constexpr uint32_t kShiftV4 = 12;
inline constexpr uint32_t kMiniSectorShift = 6;
inline constexpr uint32_t kMiniSectorBytes = 1u << kMiniSectorShift;
inline constexpr uint32_t kMiniStreamCutoff = 4096;

// Sector numbers from 0xFFFFFFFA on are markers, not sectors.
inline constexpr uint32_t kMaxRegularSector = 0xFFFFFFF9u;
inline constexpr uint32_t kDifatSector = 0xFFFFFFFCu;
inline constexpr uint32_t kFatSector = 0xFFFFFFFDu;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
inline constexpr uint32_t kFreeSector = 0xFFFFFFFFu;
inline constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

// Directory entries.
inline constexpr uint32_t kDirEntryShift = 7;
inline constexpr uint32_t kDirEntryBytes = 1u << kDirEntryShift;
inline constexpr uint32_t kNameBytes = 64;
inline constexpr uint32_t kMaxNameUnits = 31;  // without the terminating zero
inline constexpr uint32_t kOffEntryNameLength = 0x40;
inline constexpr uint32_t kOffEntryType = 0x42;
inline constexpr uint32_t kOffEntryColour = 0x43;
inline constexpr uint32_t kOffEntryLeft = 0x44;
inline constexpr uint32_t kOffEntryRight = 0x48;
inline constexpr uint32_t kOffEntryChild = 0x4C;
inline constexpr uint32_t kOffEntryCreated = 0x64;   // FILETIME
inline constexpr uint32_t kOffEntryModified = 0x6C;  // FILETIME
inline constexpr uint32_t kOffEntryStart = 0x74;
inline constexpr uint32_t kOffEntrySize = 0x78;

inline constexpr uint8_t kTypeUnused = 0;
inline constexpr uint8_t kTypeStorage = 1;
inline constexpr uint8_t kTypeStream = 2;
inline constexpr uint8_t kTypeRoot = 5;
inline constexpr uint8_t kColourRed = 0;
inline constexpr uint8_t kColourBlack = 1;

// Names are ordered and matched by their upper-case form. Only the Latin-1
// range can come from our narrow-character names, so that is what folds.
constexpr uint32_t foldNameUnit(uint32_t unit) {
  if (unit >= 'a' && unit <= 'z') return unit - 0x20;
  if (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7) return unit - 0x20;
  if (unit == 0xFF) return 0x178;
  if (unit == 0xB5) return 0x39C;
  return unit;
}

}  // namespace msw::cfb

#endif  // MSW_CONTAINER_CFB_FORMAT_H
