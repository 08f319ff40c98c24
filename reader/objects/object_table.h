// The embedded-object table and TK_OBJECT.
#pragma once

#include <cstdint>

#include "mswreader/mn0_format.h"

struct ReaderContext;

namespace msw {

constexpr int32_t kMaxObjects = MN0_MAX_OBJECTS;
constexpr uint32_t kObjectStreamNameBytes = 23;

struct ObjectEntry {
  int32_t isOpen;
  int32_t ownStream;
  uint32_t dataOffset;
  int32_t dataSize;
  int32_t dataStart;
  int32_t dataLength;
  int32_t dataPosition;
  int32_t dataRemaining;
  int32_t kind;
  uint32_t objectValue1;
  uint32_t objectValue2;
  uint8_t streamNumber;
  char streamName[kObjectStreamNameBytes];
};

struct ObjectState {
  int32_t objectCount;
  int32_t nextObjectIndex;
  ObjectEntry* objectTable;
};

// Reads objectTableLength bytes at objectTableOffset (the caller skips a
// length of 0). 1 or 0; a table already allocated stays with the context.
int32_t loadObjectTable(ReaderContext& ctx);
// TK_OBJECT for entry nextObjectIndex: 1 when written, 0 (nothing written)
// when no entry is left. Does not advance nextObjectIndex: the caller does
// after a 1.
int32_t emitObject(ReaderContext& ctx);

}  // namespace msw
