// The directory: its entries, the mini stream and mini FAT the root entry
// leads to, the one scan of the tree at open, and the lookups by name that
// rest on that scan.
#include <string.h>

#include "container/cfb_format.h"
#include "container/cfb_internal.h"
#include "container/cfb_reader.h"

namespace msw::container::detail {

using namespace msw::cfb;

namespace {

constexpr uint32_t kInRootFlag = 0x80000000u;

}  // namespace

// Copies directory entry `id` (below entryCount) into `entry`.
bool loadEntry(CfbFile& file, uint32_t id, uint8_t* entry) {
  const uint32_t perShift = file.sectorShift - kDirEntryShift;
  uint32_t within = id & ((1u << perShift) - 1);
  return readAt(
      file, uint64_t{file.dirSectors[id >> perShift]} + within * kDirEntryBytes,
      entry, kDirEntryBytes);
}

uint64_t entrySize(const CfbFile& file, const uint8_t* entry) {
  // Version 3 writers may leave garbage in the high half.
  return file.majorVersion3 ? le32(entry + kOffEntrySize)
                            : le64(entry + kOffEntrySize);
}

bool readDirectory(CfbFile& file, Failure* why) {
  ChainFault fault =
      collectWholeChain(file, le32(file.header + kOffFirstDirSector),
                        &file.dirSectors, &file.dirSectorCount);
  if (!chainFailed(file, fault, kDirectoryChain, why)) return false;
  if (file.dirSectorCount == 0) return fail(why, Fault::kNoDirectory);
  file.entryCount = file.dirSectorCount << (file.sectorShift - kDirEntryShift);
  uint8_t root[kDirEntryBytes];
  if (!loadEntry(file, 0, root)) return failRead(file, why);
  if (root[kOffEntryType] != kTypeRoot) return fail(why, Fault::kNoRoot);
  return true;
}

bool readMiniStream(CfbFile& file, Failure* why) {
  uint8_t root[kDirEntryBytes];
  if (!loadEntry(file, 0, root)) return failRead(file, why);
  uint64_t rootSize = entrySize(file, root);
  if (rootSize > 0xFFFFFFFFu) return fail(why, Fault::kMiniStreamTooLarge);
  file.miniStreamBytes = static_cast<uint32_t>(rootSize);
  ChainFault fault =
      collectChain(file, false, le32(root + kOffEntryStart), rootSize,
                   &file.miniStreamSectors, &file.miniStreamSectorCount);
  if (!chainFailed(file, fault, kMiniStreamChain, why)) return false;
  uint32_t miniFatStart = le32(file.header + kOffFirstMiniFatSector);
  if (miniFatStart != kEndOfChain) {
    fault = collectWholeChain(file, miniFatStart, &file.miniFatSectors,
                              &file.miniFatSectorCount);
    if (!chainFailed(file, fault, kMiniFatChain, why)) return false;
  }
  uint64_t miniFatEntries = uint64_t{file.miniFatSectorCount}
                            << (file.sectorShift - 2);
  uint64_t miniSectors = ceilShift(rootSize, kMiniSectorShift);
  file.miniSectorLimit = static_cast<uint32_t>(
      miniFatEntries < miniSectors ? miniFatEntries : miniSectors);
  return true;
}

// Walks the whole tree once: every link in range, no entry reached twice (so
// neither cycles nor shared subtrees), only storages and streams below the
// root. Keeps the streams of the root storage for lookups, so a tree whose
// order is off still finds them.
bool scanTree(CfbFile& file, Failure* why) {
  const uint32_t n = file.entryCount;
  HostMemory* memory = file.memory;
  uint8_t* seen = static_cast<uint8_t*>(allocBlock(memory, (n + 7) / 8));
  uint32_t* stack = allocWords(memory, n);
  uint32_t* found = allocWords(memory, n);
  bool ok = seen != nullptr && stack != nullptr && found != nullptr;
  if (!ok) fail(why, Fault::kNoMemory);
  uint32_t top = 0;
  uint32_t count = 0;
  auto push = [&](uint32_t id, uint32_t inRoot) {
    if (id == kNoEntry) return true;
    if (id >= n) return fail(why, Fault::kTreeOutside);
    if ((seen[id >> 3] & (1u << (id & 7))) != 0) {
      return fail(why, Fault::kTreeTwice);
    }
    seen[id >> 3] = static_cast<uint8_t>(seen[id >> 3] | (1u << (id & 7)));
    stack[top++] = id | inRoot;
    return true;
  };
  uint8_t entry[kDirEntryBytes];
  if (ok) {
    memset(seen, 0, (n + 7) / 8);
    seen[0] = 1;
    ok = loadEntry(file, 0, entry)
             ? push(le32(entry + kOffEntryChild), kInRootFlag)
             : failRead(file, why);
  }
  while (ok && top > 0) {
    uint32_t item = stack[--top];
    uint32_t id = item & ~kInRootFlag;
    uint32_t inRoot = item & kInRootFlag;
    if (!loadEntry(file, id, entry)) {
      ok = failRead(file, why);
      break;
    }
    uint16_t nameLength = le16(entry + kOffEntryNameLength);
    uint8_t type = entry[kOffEntryType];
    if (nameLength > kNameBytes) {
      ok = fail(why, Fault::kNameTooLong);
    } else if ((nameLength & 1) != 0) {
      ok = fail(why, Fault::kNameOdd);
    } else if (type == kTypeStream) {
      if (inRoot != 0) found[count++] = id;
    } else if (type == kTypeStorage) {
      ok = push(le32(entry + kOffEntryChild), 0);
    } else if (type == kTypeUnused) {
      ok = fail(why, Fault::kTreeUnused);
    } else {
      ok = fail(why, Fault::kTreeUnknownType);
    }
    ok = ok && push(le32(entry + kOffEntryLeft), inRoot) &&
         push(le32(entry + kOffEntryRight), inRoot);
  }
  if (ok && count > 0) {
    file.rootStreams = allocWords(memory, count);
    if (file.rootStreams == nullptr) {
      ok = fail(why, Fault::kNoMemory);
    } else {
      memcpy(file.rootStreams, found, count * sizeof(uint32_t));
      file.rootStreamCount = count;
    }
  }
  freeBlock(memory, found);
  freeBlock(memory, stack);
  freeBlock(memory, seen);
  return ok;
}

// The stored name (up to its length or its first zero) against a narrow name,
// both folded to upper case.
bool nameMatches(const uint8_t* entry, const char* name) {
  uint32_t units = le16(entry + kOffEntryNameLength) / 2;
  for (uint32_t i = 0;; ++i) {
    uint32_t stored = i < units ? le16(entry + 2 * i) : 0;
    uint32_t wanted = static_cast<unsigned char>(name[i]);
    if (stored == 0 || wanted == 0) return stored == 0 && wanted == 0;
    if (foldNameUnit(stored) != foldNameUnit(wanted)) return false;
  }
}

// The entry of the named stream of the root storage, loaded into `entry`.
bool findRootStream(CfbFile& file, const char* name, uint32_t* id,
                    uint8_t* entry, Failure* why) {
  for (uint32_t k = 0; k < file.rootStreamCount; ++k) {
    if (!loadEntry(file, file.rootStreams[k], entry)) {
      return failRead(file, why);
    }
    if (nameMatches(entry, name)) {
      *id = file.rootStreams[k];
      return true;
    }
  }
  return fail(why, Fault::kNoStream);
}

}  // namespace msw::container::detail

namespace msw::container {

using namespace msw::cfb;

int32_t entryTimes(const ContainerSource* source, HostMemory* memory,
                   const char* entryName, ContainerTimes* times) {
  if (times == nullptr) return MSW_CONTAINER_NO_MEMORY;
  memset(times, 0, sizeof *times);
  Failure why{};
  CfbHandle* handle = detail::openFile(source, memory, &why);
  if (handle == nullptr) return detail::faultCode(why.fault);
  uint8_t entry[kDirEntryBytes];
  uint32_t id = 0;
  bool found =
      entryName == nullptr
          ? detail::loadEntry(*handle->file, 0, entry) ||
                detail::failRead(*handle->file, &why)
          : detail::findRootStream(*handle->file, entryName, &id, entry, &why);
  if (found) {
    times->createdLow = detail::le32(entry + kOffEntryCreated);
    times->createdHigh = detail::le32(entry + kOffEntryCreated + 4);
    times->modifiedLow = detail::le32(entry + kOffEntryModified);
    times->modifiedHigh = detail::le32(entry + kOffEntryModified + 4);
  }
  closeContainer(handle);
  return detail::faultCode(why.fault);
}

}  // namespace msw::container
