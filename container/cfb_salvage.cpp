// Salvage: what the chains of a damaged file still give of one stream
//
// Nothing here is trusted to be whole: the tables are read as far as they
// read, each chain is followed until it loops, runs into a free sector or
// leaves the file, and every byte met before that is kept. The sound paths
// of the other files are untouched by it.
#include <string.h>

#include <new>

#include "container/cfb_format.h"
#include "container/cfb_internal.h"
#include "container/cfb_reader.h"

namespace msw::container {

using namespace msw::cfb;
using namespace detail;

namespace {

// File offset 0 is the header, never a table's sector: it marks one lost.
constexpr uint32_t kLost = 0;

struct Salvage {
  CfbFile* file;
  uint32_t miniUnits;  // mini sectors the mini stream holds
  Failure note;        // the first fault that did not cut the stream short
  Failure stop;        // why the stream's bytes end early
  Failure guess;       // a chain taken to run on where its table is lost
};

bool testBit(const uint8_t* bits, uint32_t i) {
  return (bits[i >> 3] & (1u << (i & 7))) != 0;
}

void setBit(uint8_t* bits, uint32_t i) {
  bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | (1u << (i & 7)));
}

// Like readHeader, but only a missing signature or a header cut short stop
// it; a field with only one sound value is taken to hold that value.
bool salvageHeader(Salvage& s, Failure* why) {
  CfbFile& file = *s.file;
  if (!readSignedHeader(file, why)) return false;
  const uint8_t* h = file.header;
  if (le16(h + kOffByteOrder) != kByteOrderMark) {
    fail(&s.note, Fault::kByteOrder);
  }
  uint16_t major = le16(h + kOffMajorVersion);
  uint32_t shift = le16(h + kOffSectorShift);
  if (!((major == 3 && shift == kShiftV3) ||
        (major == 4 && shift == kShiftV4))) {
    fail(&s.note, Fault::kVersion);
    // The sector size places every sector: take the one under which the
    // directory starts with the root entry, else the version's.
    const uint32_t byVersion = major == 4 ? kShiftV4 : kShiftV3;
    const uint32_t other = byVersion == kShiftV4 ? kShiftV3 : kShiftV4;
    shift = byVersion;
    const uint32_t candidates[2] = {byVersion, other};
    for (uint32_t candidate : candidates) {
      uint64_t at = (uint64_t{le32(h + kOffFirstDirSector)} + 1) << candidate;
      uint8_t type = 0;
      if (at < file.size && kDirEntryBytes <= file.size - at &&
          readAt(file, at + kOffEntryType, &type, 1) && type == kTypeRoot) {
        shift = candidate;
        break;
      }
    }
  }
  if (le16(h + kOffMiniSectorShift) != kMiniSectorShift) {
    fail(&s.note, Fault::kMiniSectorSize);
  }
  if (le32(h + kOffMiniCutoff) != kMiniStreamCutoff) {
    fail(&s.note, Fault::kMiniCutoff);
  }
  file.majorVersion3 = shift == kShiftV3;
  file.sectorShift = shift;
  file.sectorBytes = 1u << shift;
  file.sectorsInFile = file.size > file.sectorBytes
                           ? static_cast<uint32_t>(
                                 ceilShift(file.size - file.sectorBytes, shift))
                           : 0;
  file.sectorLimit = file.sectorsInFile;
  return true;
}

// The FAT's sectors that can still be found, kLost for the others. Only the
// FAT sectors that cover sectors of the file are wanted, so a count that is
// too large costs nothing.
bool salvageFat(Salvage& s, Failure* why) {
  CfbFile& file = *s.file;
  const uint8_t* h = file.header;
  const uint32_t perSector = file.sectorBytes / 4;
  const uint32_t needed = static_cast<uint32_t>(
      ceilShift(file.sectorsInFile, file.sectorShift - 2));
  uint32_t listed = le32(h + kOffFatSectorCount);
  if (listed == 0) fail(&s.note, Fault::kNoFat);
  if (listed > needed) listed = needed;
  if (needed == 0) return true;
  file.fatSectors = allocWords(file.memory, needed);
  if (file.fatSectors == nullptr) return fail(why, Fault::kNoMemory);
  memset(file.fatSectors, 0, uint64_t{needed} * 4);
  file.fatSectorCount = needed;
  uint32_t found = 0;
  for (; found < listed && found < kHeaderDifatEntries; ++found) {
    uint32_t sector = le32(h + kOffHeaderDifat + 4 * found);
    if (wholeSector(file, sector)) {
      file.fatSectors[found] =
          static_cast<uint32_t>(sectorOffset(file, sector));
    } else {
      fail(&s.note, Fault::kFatSectorOutside);
    }
  }
  // The header's count, at most the file's sectors, bounds a looping chain.
  uint32_t difatCount = le32(h + kOffDifatSectorCount);
  if (difatCount > file.sectorsInFile) difatCount = file.sectorsInFile;
  uint32_t difat = le32(h + kOffFirstDifatSector);
  for (uint32_t d = 0; d < difatCount && found < listed; ++d) {
    if (!wholeSector(file, difat)) {
      fail(&s.note, Fault::kDifatOutside);
      break;
    }
    const uint64_t words = sectorOffset(file, difat);
    for (uint32_t k = 0; k + 1 < perSector && found < listed; ++k, ++found) {
      uint32_t sector = 0;
      if (!readU32(file, words + 4 * k, &sector)) return failRead(file, why);
      if (wholeSector(file, sector)) {
        file.fatSectors[found] =
            static_cast<uint32_t>(sectorOffset(file, sector));
      } else {
        fail(&s.note, Fault::kFatSectorOutside);
      }
    }
    if (!readU32(file, words + 4 * (perSector - 1), &difat)) {
      return failRead(file, why);
    }
  }
  if (found < listed) fail(&s.note, Fault::kFatListShort);
  return true;
}

// The link after `unit`. Where the table sector that holds it is lost, the
// chain is taken to run on into the next unit, as writers lay chains out;
// `guessed` then says so. False when the file cannot be read.
bool salvageNext(Salvage& s, bool mini, uint32_t unit, uint32_t* next,
                 bool* guessed, Failure* why) {
  CfbFile& file = *s.file;
  const uint32_t perShift = file.sectorShift - 2;
  const uint32_t* table = mini ? file.miniFatSectors : file.fatSectors;
  const uint32_t count = mini ? file.miniFatSectorCount : file.fatSectorCount;
  const uint32_t index = unit >> perShift;
  *guessed = false;
  if (index < count && table[index] != kLost) {
    uint64_t at = uint64_t{table[index]} + 4 * (unit & ((1u << perShift) - 1));
    return readU32(file, at, next) || failRead(file, why);
  }
  fail(&s.guess,
       mini ? Fault::kMiniFatSectorMissing : Fault::kFatSectorMissing);
  *guessed = true;
  *next = unit + 1;
  return true;
}

// Follows the chain from `start` through at most `most` units, each below
// `limit`, into `units`; returns how many. `ended` says the chain reached
// its end mark. Any other stop before `most` is put in `why` as `meaning`
// says. Without `mayGuess`, a lost table sector ends the chain after the
// unit it covers.
uint32_t salvageChain(Salvage& s, bool mini, uint32_t start, uint32_t most,
                      uint32_t limit, bool mayGuess, const ChainFaults& meaning,
                      uint32_t* units, bool* ended, Failure* why) {
  *ended = false;
  if (most == 0) return 0;
  uint8_t* seen = limit == 0 ? nullptr
                             : static_cast<uint8_t*>(allocBlock(
                                   s.file->memory, (uint64_t{limit} + 7) / 8));
  if (limit != 0 && seen == nullptr) {
    fail(why, Fault::kNoMemory);
    return 0;
  }
  if (seen != nullptr)
    memset(seen, 0, static_cast<size_t>((uint64_t{limit} + 7) / 8));
  uint32_t count = 0;
  uint32_t unit = start;
  while (count < most) {
    if (unit == kEndOfChain) {
      *ended = true;
      break;
    }
    if (unit == kFreeSector) {
      fail(why, meaning.free);
      break;
    }
    if (unit >= limit) {
      fail(why, meaning.outside);
      break;
    }
    if (testBit(seen, unit)) {
      fail(why, meaning.loops);
      break;
    }
    setBit(seen, unit);
    units[count++] = unit;
    bool guessed = false;
    if (!salvageNext(s, mini, unit, &unit, &guessed, why)) break;
    if (guessed && !mayGuess) {
      *ended = true;
      break;
    }
  }
  freeBlock(s.file->memory, seen);
  return count;
}

// A chain of whole sectors as file offsets, into one of the file's tables;
// `most` bounds it.
bool salvageTable(Salvage& s, uint32_t start, uint32_t most, bool mayGuess,
                  bool wholeSectors, const ChainFaults& meaning,
                  uint32_t** offsets, uint32_t* count, Failure* why) {
  CfbFile& file = *s.file;
  *offsets = nullptr;
  *count = 0;
  if (most > file.sectorsInFile) most = file.sectorsInFile;
  if (most == 0) return true;
  uint32_t* units = allocWords(file.memory, most);
  if (units == nullptr) return fail(why, Fault::kNoMemory);
  bool ended = false;
  Failure walk{};
  uint32_t n = salvageChain(s, false, start, most, file.sectorsInFile, mayGuess,
                            meaning, units, &ended, &walk);
  if (walk.fault == Fault::kNoMemory || walk.fault == Fault::kSystem ||
      walk.fault == Fault::kShrank) {
    freeBlock(file.memory, units);
    return fail(why, walk.fault, walk.systemError);
  }
  if (walk.fault != Fault::kNone) fail(&s.note, walk.fault);
  // Table sectors are read whole: the table ends before one cut short.
  for (uint32_t k = 0; wholeSectors && k < n; ++k) {
    if (!wholeSector(file, units[k])) n = k;
  }
  for (uint32_t k = 0; k < n; ++k) {
    units[k] = static_cast<uint32_t>(sectorOffset(file, units[k]));
  }
  if (n == 0) {
    freeBlock(file.memory, units);
    return true;
  }
  *offsets = units;
  *count = n;
  return true;
}

// The stored name against `name`, reading no further than the name field
// whatever its stored length says.
bool salvageNameMatches(const uint8_t* entry, const char* name) {
  uint8_t copy[kDirEntryBytes];
  memcpy(copy, entry, kDirEntryBytes);
  uint32_t length = le16(copy + kOffEntryNameLength);
  if (length > kNameBytes) length = kNameBytes;
  copy[kOffEntryNameLength] = static_cast<uint8_t>(length & ~1u);
  copy[kOffEntryNameLength + 1] = 0;
  return nameMatches(copy, name);
}

bool knownType(uint8_t type) {
  return type == kTypeStorage || type == kTypeStream || type == kTypeRoot;
}

// The id of the named stream among the root's children as far as the tree
// still links them, or kNoEntry; false when memory or the file fails.
bool findInTree(Salvage& s, uint32_t root, const char* name, uint32_t* found,
                Failure* why) {
  CfbFile& file = *s.file;
  const uint32_t n = file.entryCount;
  *found = kNoEntry;
  uint8_t* seen = static_cast<uint8_t*>(allocBlock(file.memory, (n + 7) / 8));
  uint32_t* stack = allocWords(file.memory, n);
  bool ok = seen != nullptr && stack != nullptr;
  if (!ok) fail(why, Fault::kNoMemory);
  uint8_t entry[kDirEntryBytes];
  uint32_t top = 0;
  auto push = [&](uint32_t id) {
    if (id < n && !testBit(seen, id)) {
      setBit(seen, id);
      stack[top++] = id;
    }
  };
  if (ok) {
    memset(seen, 0, (n + 7) / 8);
    setBit(seen, root);
    if (loadEntry(file, root, entry)) {
      push(le32(entry + kOffEntryChild));
    } else {
      ok = failRead(file, why);
    }
  }
  while (ok && top > 0 && *found == kNoEntry) {
    uint32_t id = stack[--top];
    if (!loadEntry(file, id, entry)) {
      ok = failRead(file, why);
      break;
    }
    uint8_t type = entry[kOffEntryType];
    if (!knownType(type)) continue;
    if (type == kTypeStream && salvageNameMatches(entry, name)) *found = id;
    push(le32(entry + kOffEntryLeft));
    push(le32(entry + kOffEntryRight));
  }
  freeBlock(file.memory, stack);
  freeBlock(file.memory, seen);
  return ok;
}

// The first entry at or after `from` of `type` (and `name`, when given), or
// kNoEntry.
bool scanEntries(Salvage& s, uint32_t from, uint8_t type, const char* name,
                 uint32_t* found, Failure* why) {
  CfbFile& file = *s.file;
  uint8_t entry[kDirEntryBytes];
  *found = kNoEntry;
  for (uint32_t id = from; id < file.entryCount; ++id) {
    if (!loadEntry(file, id, entry)) return failRead(file, why);
    if (entry[kOffEntryType] == type &&
        (name == nullptr || salvageNameMatches(entry, name))) {
      *found = id;
      return true;
    }
  }
  return true;
}

// The directory, the mini stream and the mini FAT, as far as they go; false
// only when memory or the file fails.
bool salvageTables(Salvage& s, uint32_t* root, Failure* why) {
  CfbFile& file = *s.file;
  const uint8_t* h = file.header;
  *root = kNoEntry;
  if (!salvageTable(s, le32(h + kOffFirstDirSector), file.sectorsInFile, false,
                    true, kDirectoryChain, &file.dirSectors,
                    &file.dirSectorCount, why)) {
    return false;
  }
  file.entryCount = file.dirSectorCount << (file.sectorShift - kDirEntryShift);
  if (file.entryCount == 0) {
    fail(&s.note, Fault::kNoDirectory);
    return true;
  }
  uint8_t entry[kDirEntryBytes];
  if (!loadEntry(file, 0, entry)) return failRead(file, why);
  if (entry[kOffEntryType] == kTypeRoot) {
    *root = 0;
  } else {
    fail(&s.note, Fault::kNoRoot);
    if (!scanEntries(s, 1, kTypeRoot, nullptr, root, why)) return false;
    if (*root == kNoEntry) return true;
    if (!loadEntry(file, *root, entry)) return failRead(file, why);
  }
  uint64_t rootSize = entrySize(file, entry);
  if (rootSize > 0xFFFFFFFFu) rootSize = 0xFFFFFFFFu;
  uint64_t sectors = ceilShift(rootSize, file.sectorShift);
  if (!salvageTable(s, le32(entry + kOffEntryStart),
                    sectors < file.sectorsInFile
                        ? static_cast<uint32_t>(sectors)
                        : file.sectorsInFile,
                    true, false, kMiniStreamChain, &file.miniStreamSectors,
                    &file.miniStreamSectorCount, why)) {
    return false;
  }
  uint64_t held = uint64_t{file.miniStreamSectorCount} << file.sectorShift;
  file.miniStreamBytes =
      static_cast<uint32_t>(held < rootSize ? held : rootSize);
  s.miniUnits =
      static_cast<uint32_t>(ceilShift(file.miniStreamBytes, kMiniSectorShift));
  // As when opening, the chain's own end says how long the mini FAT is.
  uint32_t miniFatStart = le32(h + kOffFirstMiniFatSector);
  return miniFatStart == kEndOfChain ||
         salvageTable(s, miniFatStart, file.sectorsInFile, false, true,
                      kMiniFatChain, &file.miniFatSectors,
                      &file.miniFatSectorCount, why);
}

// Copies what the chain gives of the stream in `entry` into `out`, at most
// `want` bytes; the count copied.
uint32_t salvageBytes(Salvage& s, const uint8_t* entry, bool mini,
                      uint32_t want, uint8_t* out) {
  CfbFile& file = *s.file;
  const uint32_t shift = mini ? kMiniSectorShift : file.sectorShift;
  const uint32_t unitBytes = 1u << shift;
  const uint32_t most = static_cast<uint32_t>(ceilShift(want, shift));
  if (most == 0) return 0;
  uint32_t* units = allocWords(file.memory, most);
  if (units == nullptr) {
    fail(&s.stop, Fault::kNoMemory);
    return 0;
  }
  bool ended = false;
  uint32_t count =
      salvageChain(s, mini, le32(entry + kOffEntryStart), most,
                   mini ? s.miniUnits : file.sectorsInFile, true,
                   mini ? kMiniChain : kStreamChain, units, &ended, &s.stop);
  if (ended && count < most) {
    fail(&s.stop, mini ? Fault::kMiniShort : Fault::kStreamShort);
  }
  uint32_t copied = 0;
  for (uint32_t k = 0; k < count; ++k) {
    uint64_t offset = 0;
    uint32_t take = want - copied < unitBytes ? want - copied : unitBytes;
    if (mini) {
      uint64_t byte = uint64_t{units[k]} << kMiniSectorShift;
      offset = uint64_t{file.miniStreamSectors[byte >> file.sectorShift]} +
               (byte & (file.sectorBytes - 1));
      if (take > file.miniStreamBytes - byte) {
        take = static_cast<uint32_t>(file.miniStreamBytes - byte);
        fail(&s.stop, Fault::kMiniPastMiniStream);
      }
    } else {
      offset = sectorOffset(file, units[k]);
    }
    // A file cut inside the sector still gives the bytes before the cut
    // (a sector of the mini stream may be cut anywhere).
    if (offset >= file.size) {
      fail(&s.stop, mini ? Fault::kMiniPastMiniStream : Fault::kStreamPastFile);
      break;
    }
    if (take > file.size - offset) {
      take = static_cast<uint32_t>(file.size - offset);
      fail(&s.stop, mini ? Fault::kMiniPastMiniStream : Fault::kStreamPastFile);
    }
    if (!readAt(file, offset, out + copied, take)) {
      failRead(file, &s.stop);
      break;
    }
    copied += take;
    if (take < unitBytes && copied < want) break;
  }
  freeBlock(file.memory, units);
  return copied;
}

void salvageInto(Salvage& s, const ContainerSource* source, const char* name,
                 ContainerSalvage* result, Failure* why) {
  CfbFile& file = *s.file;
  uint32_t root = kNoEntry;
  if (!openSource(file, *source, why) || !salvageHeader(s, why) ||
      !salvageFat(s, why) || !salvageTables(s, &root, why)) {
    return;
  }
  uint32_t id = kNoEntry;
  if (root != kNoEntry && !findInTree(s, root, name, &id, why)) return;
  if (id == kNoEntry) {
    if (!scanEntries(s, 0, kTypeStream, name, &id, why)) return;
    if (id == kNoEntry) {
      fail(why, Fault::kNoStream);
      return;
    }
    if (root != kNoEntry) fail(&s.note, Fault::kStreamOffTree);
  }
  uint8_t entry[kDirEntryBytes];
  if (!loadEntry(file, id, entry)) {
    failRead(file, why);
    return;
  }
  uint64_t stated = entrySize(file, entry);
  if (stated > 0xFFFFFFFFu) stated = 0xFFFFFFFFu;
  result->stated = static_cast<uint32_t>(stated);
  const bool mini = stated < kMiniStreamCutoff;
  // No more than the file (or the mini stream) can hold.
  uint64_t room = mini ? file.miniStreamBytes : file.size;
  uint32_t want = static_cast<uint32_t>(stated < room ? stated : room);
  if (want < stated)
    fail(&s.stop, mini ? Fault::kMiniPastMiniStream : Fault::kStreamPastFile);
  if (want == 0) return;
  uint8_t* out = static_cast<uint8_t*>(allocBlock(file.memory, want));
  if (out == nullptr) {
    fail(why, Fault::kNoMemory);
    return;
  }
  uint32_t copied = salvageBytes(s, entry, mini, want, out);
  if (s.stop.fault == Fault::kNoMemory) {
    freeBlock(file.memory, out);
    fail(why, Fault::kNoMemory);
    return;
  }
  if (copied == 0) {
    freeBlock(file.memory, out);
    return;
  }
  result->data = out;
  result->recovered = copied;
}

}  // namespace

int32_t salvageStream(const ContainerSource* source, HostMemory* memory,
                      const char* streamName, ContainerSalvage* result) {
  if (result == nullptr) return faultCode(Fault::kNoSource);
  *result = ContainerSalvage{};
  Failure why{};
  if (source == nullptr || streamName == nullptr) {
    fail(&why, Fault::kNoSource);
  } else if (memory == nullptr || memory->alloc == nullptr ||
             memory->free == nullptr) {
    fail(&why, Fault::kNoAllocator);
  } else if (void* raw = allocBlock(memory, sizeof(CfbFile)); raw == nullptr) {
    fail(&why, Fault::kNoMemory);
  } else {
    CfbFile* file = new (raw) CfbFile{};
    file->memory = memory;
    file->descriptor = -1;
    Salvage s{};
    s.file = file;
    salvageInto(s, source, streamName, result, &why);
    releaseFile(file);
    // A fault that stopped everything comes first; then why the bytes
    // stop, that some may be out of place, and what was noticed on the way.
    if (why.fault == Fault::kNone) why = s.stop;
    if (why.fault == Fault::kNone) why = s.guess;
    if (why.fault == Fault::kNone) why = s.note;
  }
  writeReason(why, result->reason, sizeof result->reason);
  return faultCode(why.fault);
}

}  // namespace msw::container
