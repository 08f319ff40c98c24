// Opening a file and the handles on it: what the table's open, duplicate,
// select, seek, tell, read and close do. A selection holds the offset of each
// of its stream's units, so seeks and reads never walk a chain.
#include <new>

#include "container/cfb_format.h"
#include "container/cfb_internal.h"
#include "container/cfb_reader.h"

namespace msw::container {

using namespace msw::cfb;
using namespace detail;

namespace detail {

namespace {

constexpr int64_t kMaxPosition = 0x7FFFFFFF;

void clearSelection(CfbHandle& handle) {
  freeBlock(handle.file->memory, handle.selection.unitOffsets);
  handle.selection = Selection{};
}

CfbHandle* newHandle(CfbFile* file, bool duplicate) {
  void* raw = allocBlock(file->memory, sizeof(CfbHandle));
  if (raw == nullptr) return nullptr;
  CfbHandle* handle = new (raw) CfbHandle{};
  handle->file = file;
  handle->duplicate = duplicate;
  return handle;
}

}  // namespace

void releaseFile(CfbFile* file) {
  HostMemory* memory = file->memory;
  CfbHandle* handle = file->handles;
  while (handle != nullptr) {
    CfbHandle* next = handle->next;
    clearSelection(*handle);
    freeBlock(memory, handle);
    handle = next;
  }
  freeBlock(memory, file->rootStreams);
  freeBlock(memory, file->miniStreamSectors);
  freeBlock(memory, file->miniFatSectors);
  freeBlock(memory, file->dirSectors);
  freeBlock(memory, file->fatSectors);
  for (CacheBlock& block : file->blocks) freeBlock(memory, block.bytes);
  if (file->descriptor >= 0) closeFile(file->descriptor);
  freeBlock(memory, file);
}

int32_t select(CfbHandle* handle, const char* name, int32_t* size,
               Failure* why) {
  if (handle == nullptr || name == nullptr) return fail(why, Fault::kNoStream);
  CfbFile& file = *handle->file;
  uint32_t id = 0;
  uint8_t entry[kDirEntryBytes];
  if (!findRootStream(file, name, &id, entry, why)) return 0;
  uint64_t bytes = entrySize(file, entry);
  if (bytes > static_cast<uint64_t>(kMaxPosition)) {
    return fail(why, Fault::kStreamTooLarge);
  }
  bool mini = bytes < kMiniStreamCutoff;
  Selection next{};
  ChainFault fault = collectChain(file, mini, le32(entry + kOffEntryStart),
                                  bytes, &next.unitOffsets, &next.unitCount);
  if (!chainFailed(file, fault, mini ? kMiniChain : kStreamChain, why)) {
    return 0;
  }
  next.unitShift = mini ? kMiniSectorShift : file.sectorShift;
  next.entryId = id;
  next.size = static_cast<int32_t>(bytes);
  next.position = 0;
  next.active = true;
  clearSelection(*handle);
  handle->selection = next;
  *size = next.size;
  return 1;
}

CfbHandle* openFile(const ContainerSource* source, HostMemory* memory,
                    Failure* why) {
  if (source == nullptr) {
    fail(why, Fault::kNoSource);
    return nullptr;
  }
  if (memory == nullptr || memory->alloc == nullptr ||
      memory->free == nullptr) {
    fail(why, Fault::kNoAllocator);
    return nullptr;
  }
  void* raw = allocBlock(memory, sizeof(CfbFile));
  if (raw == nullptr) {
    fail(why, Fault::kNoMemory);
    return nullptr;
  }
  CfbFile* file = new (raw) CfbFile{};
  file->memory = memory;
  file->descriptor = -1;
  bool ok = openSource(*file, *source, why) && readHeader(*file, why) &&
            readFatSectors(*file, why) && readDirectory(*file, why) &&
            readMiniStream(*file, why) && scanTree(*file, why);
  CfbHandle* handle = nullptr;
  if (ok) {
    handle = newHandle(file, false);
    if (handle == nullptr) fail(why, Fault::kNoMemory);
  }
  if (handle == nullptr) {
    releaseFile(file);
    return nullptr;
  }
  file->handles = handle;
  return handle;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The operations behind the table

CfbHandle* openContainer(const ContainerSource* source, HostMemory* memory) {
  return openFile(source, memory, nullptr);
}

CfbHandle* duplicateHandle(CfbHandle* handle) {
  if (handle == nullptr) return nullptr;
  CfbFile* file = handle->file;
  CfbHandle* copy = newHandle(file, true);
  if (copy == nullptr) return nullptr;
  copy->next = file->handles->next;
  file->handles->next = copy;
  return copy;
}

int32_t selectStream(CfbHandle* handle, const char* name) {
  int32_t size = 0;
  return select(handle, name, &size, nullptr);
}

int32_t selectObjectStream(CfbHandle* handle, const char* name, int32_t mode) {
  int32_t size = 0;
  if (mode != 2 || select(handle, name, &size, nullptr) == 0) return 0;
  return size;
}

int32_t seekStream(CfbHandle* handle, int32_t offset, int32_t origin) {
  if (handle == nullptr || !handle->selection.active) return -1;
  Selection& s = handle->selection;
  int64_t base = 0;
  if (origin == MSW_SEEK_CUR) {
    base = s.position;
  } else if (origin == MSW_SEEK_END) {
    base = s.size;
  } else if (origin != MSW_SEEK_SET) {
    return -1;
  }
  int64_t target = base + offset;
  if (target < 0 || target > kMaxPosition) return -1;
  s.position = static_cast<int32_t>(target);
  return s.position;
}

int32_t tellStream(CfbHandle* handle) {
  if (handle == nullptr || !handle->selection.active) return -1;
  return handle->selection.position;
}

// A read that cannot get every byte it should (the file shrank, the system
// refused) fails whole and leaves the position where it was.
int32_t readStream(CfbHandle* handle, void* buffer, int32_t count) {
  if (handle == nullptr || !handle->selection.active || count < 0) return -1;
  if (count > 0 && buffer == nullptr) return -1;
  Selection& s = handle->selection;
  if (s.position >= s.size) return 0;
  CfbFile& file = *handle->file;
  const uint32_t unitBytes = 1u << s.unitShift;
  uint32_t left = static_cast<uint32_t>(s.size - s.position);
  if (static_cast<uint32_t>(count) < left) left = static_cast<uint32_t>(count);
  const int32_t total = static_cast<int32_t>(left);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t position = static_cast<uint32_t>(s.position);
  while (left > 0) {
    // One copy per run of units that follow each other in the file.
    uint32_t unit = position >> s.unitShift;
    uint32_t first = s.unitOffsets[unit] + (position & (unitBytes - 1));
    uint32_t run = unitBytes - (position & (unitBytes - 1));
    for (uint32_t k = unit + 1;
         run < left && k < s.unitCount &&
         s.unitOffsets[k] == s.unitOffsets[k - 1] + unitBytes;
         ++k) {
      run += unitBytes;
    }
    if (run > left) run = left;
    if (!readAt(file, first, out, run)) return -1;
    out += run;
    position += run;
    left -= run;
  }
  s.position = static_cast<int32_t>(position);
  return total;
}

int32_t deselectStream(CfbHandle* handle, const char* name) {
  if (handle == nullptr || name == nullptr || !handle->selection.active) {
    return 0;
  }
  uint8_t entry[kDirEntryBytes];
  if (!loadEntry(*handle->file, handle->selection.entryId, entry) ||
      !nameMatches(entry, name)) {
    return 0;
  }
  clearSelection(*handle);
  return 1;
}

int32_t closeDuplicateHandle(CfbHandle* handle) {
  if (handle == nullptr || !handle->duplicate) return 0;
  CfbFile* file = handle->file;
  CfbHandle* before = file->handles;
  while (before != nullptr && before->next != handle) before = before->next;
  if (before == nullptr) return 0;
  before->next = handle->next;
  clearSelection(*handle);
  freeBlock(file->memory, handle);
  return 1;
}

void closeContainer(CfbHandle* handle) {
  if (handle == nullptr) return;
  if (handle->duplicate) {
    closeDuplicateHandle(handle);
    return;
  }
  releaseFile(handle->file);
}

}  // namespace msw::container
