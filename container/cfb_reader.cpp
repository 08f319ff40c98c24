// Compound-file reader: every value taken from the file is checked before it
// is used, so a damaged or hostile file fails to open (or its stream fails to
// select) and no byte outside the file is ever touched.
#include "container/cfb_reader.h"

#include <stdio.h>
#include <string.h>

#include <new>

// Path sources are mapped where the system allows; the Windows build, and a
// test build that covers its path, read the file whole instead.
#if !defined(_WIN32) && !defined(QZOLEFIO_READ_WHOLE_FILE)
#define QZOLEFIO_MAP_FILES 1
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "container/cfb_format.h"

namespace msw::container {

using namespace msw::cfb;

namespace {

constexpr uint32_t kInRootFlag = 0x80000000u;
constexpr int64_t kMaxPosition = 0x7FFFFFFF;

}  // namespace

// The stream a handle has selected: where each of its sectors (or mini
// sectors) sits in the file, so that a seek is only a new position.
struct Selection {
  uint32_t* unitOffsets;
  uint32_t unitCount;
  uint32_t unitShift;
  uint32_t entryId;
  int32_t size;
  int32_t position;
  bool active;
};

struct CfbFile {
  HostMemory* memory;
  const uint8_t* data;
  uint32_t size;
  void* ownedData;  // the file's bytes when we read them from a path
  void* mapping;    // or the file mapped, of `size` bytes
  bool majorVersion3;
  uint32_t sectorShift;
  uint32_t sectorBytes;
  uint32_t sectorsInFile;
  uint32_t sectorLimit;  // sectors that exist and have a FAT entry
  uint32_t* fatSectors;  // file offsets of the FAT's own sectors
  uint32_t fatSectorCount;
  uint32_t* dirSectors;
  uint32_t dirSectorCount;
  uint32_t entryCount;
  uint32_t* miniFatSectors;
  uint32_t miniFatSectorCount;
  uint32_t* miniStreamSectors;
  uint32_t miniStreamSectorCount;
  uint32_t miniStreamBytes;
  uint32_t miniSectorLimit;  // mini sectors in the mini stream and mini FAT
  uint32_t* rootStreams;     // entry ids of the streams in the root storage
  uint32_t rootStreamCount;
  CfbHandle* handles;  // the primary handle first, then the duplicates
};

struct CfbHandle {
  CfbFile* file;
  CfbHandle* next;
  bool duplicate;
  Selection selection;
};

namespace {

uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t le64(const uint8_t* p) {
  return static_cast<uint64_t>(le32(p)) |
         (static_cast<uint64_t>(le32(p + 4)) << 32);
}

void* allocBlock(HostMemory* memory, uint64_t bytes) {
  if (bytes == 0 || bytes > 0xFFFFFFFFu) return nullptr;
  return memory->alloc(memory, static_cast<uint32_t>(bytes));
}

uint32_t* allocWords(HostMemory* memory, uint64_t count) {
  return static_cast<uint32_t*>(allocBlock(memory, count * 4));
}

void freeBlock(HostMemory* memory, void* block) {
  if (block != nullptr) memory->free(memory, block);
}

uint64_t ceilShift(uint64_t bytes, uint32_t shift) {
  return (bytes + (uint64_t{1} << shift) - 1) >> shift;
}

// ---------------------------------------------------------------------------
// Bytes of the file

// Reads the whole file into a block of the host's.
bool readFromPath(CfbFile& file, const char* path) {
  FILE* stream = fopen(path, "rb");
  if (stream == nullptr) return false;
  bool ok = false;
  if (fseek(stream, 0, SEEK_END) == 0) {
    long length = ftell(stream);
    if (length >= static_cast<long>(kHeaderBytes) &&
        static_cast<unsigned long>(length) <= 0xFFFFFFFFul &&
        fseek(stream, 0, SEEK_SET) == 0) {
      void* bytes = allocBlock(file.memory, static_cast<uint64_t>(length));
      if (bytes != nullptr) {
        file.ownedData = bytes;
        size_t got = fread(bytes, 1, static_cast<size_t>(length), stream);
        if (got == static_cast<size_t>(length)) {
          file.data = static_cast<const uint8_t*>(bytes);
          file.size = static_cast<uint32_t>(length);
          ok = true;
        }
      }
    }
  }
  fclose(stream);
  return ok;
}

#if defined(QZOLEFIO_MAP_FILES)
// Maps a regular file: no copy and no fresh pages to fault in, which is most
// of the cost of reading a large file whole. The file must not shrink while
// it is open.
bool mapFromPath(CfbFile& file, const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool ok = false;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size >= static_cast<off_t>(kHeaderBytes) &&
      static_cast<uint64_t>(info.st_size) <= 0xFFFFFFFFu) {
    size_t length = static_cast<size_t>(info.st_size);
    void* view = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (view != MAP_FAILED) {
      file.mapping = view;
      file.data = static_cast<const uint8_t*>(view);
      file.size = static_cast<uint32_t>(length);
      ok = true;
    }
  }
  ::close(fd);
  return ok;
}
#endif

bool loadFromPath(CfbFile& file, const char* path) {
  if (path == nullptr) return false;
#if defined(QZOLEFIO_MAP_FILES)
  if (mapFromPath(file, path)) return true;
#endif
  return readFromPath(file, path);
}

bool loadBytes(CfbFile& file, const ContainerSource& source) {
  if (source.kind == MSW_SOURCE_PATH) return loadFromPath(file, source.path);
  if (source.kind != MSW_SOURCE_MEMORY || source.data == nullptr ||
      source.size < kHeaderBytes) {
    return false;
  }
  file.data = static_cast<const uint8_t*>(source.data);
  file.size = source.size;
  return true;
}

// ---------------------------------------------------------------------------
// Sectors and chains

uint64_t sectorOffset(const CfbFile& file, uint32_t sector) {
  return (uint64_t{sector} + 1) << file.sectorShift;
}

// A sector whose every byte lies in the file (FAT, DIFAT, directory and mini
// FAT sectors are read whole).
bool wholeSector(const CfbFile& file, uint32_t sector) {
  if (sector >= file.sectorsInFile) return false;
  uint64_t offset = sectorOffset(file, sector);
  return offset < file.size && file.sectorBytes <= file.size - offset;
}

uint32_t nextInChain(const CfbFile& file, bool mini, uint32_t unit) {
  const uint32_t perShift = file.sectorShift - 2;
  const uint32_t* table = mini ? file.miniFatSectors : file.fatSectors;
  uint32_t within = unit & ((1u << perShift) - 1);
  return le32(file.data + table[unit >> perShift] + 4 * within);
}

uint32_t chainLimit(const CfbFile& file, bool mini) {
  return mini ? file.miniSectorLimit : file.sectorLimit;
}

// The number of links of a chain, or -1 when a link leaves the range or the
// walk runs longer than the range has members (a loop).
int64_t chainLength(const CfbFile& file, bool mini, uint32_t start) {
  const uint32_t limit = chainLimit(file, mini);
  uint32_t length = 0;
  for (uint32_t unit = start; unit != kEndOfChain;
       unit = nextInChain(file, mini, unit)) {
    if (unit >= limit || length == limit) return -1;
    ++length;
  }
  return length;
}

uint64_t unitOffset(const CfbFile& file, bool mini, uint32_t unit) {
  if (!mini) return sectorOffset(file, unit);
  // unit < miniSectorLimit keeps this inside the mini stream's sectors.
  uint64_t byte = uint64_t{unit} << kMiniSectorShift;
  return uint64_t{file.miniStreamSectors[byte >> file.sectorShift]} +
         (byte & (file.sectorBytes - 1));
}

// File offsets of the units that hold the first `bytes` of the chain from
// `start`. The chain must end properly and be long enough, and every byte
// that will be read must lie in the file (and, for mini sectors, in the mini
// stream). Nothing is allocated for 0 bytes.
bool collectChain(const CfbFile& file, bool mini, uint32_t start,
                  uint64_t bytes, uint32_t** offsets, uint32_t* count) {
  *offsets = nullptr;
  *count = 0;
  if (bytes == 0) return true;
  const uint32_t shift = mini ? kMiniSectorShift : file.sectorShift;
  const uint64_t unitBytes = uint64_t{1} << shift;
  const uint64_t need = ceilShift(bytes, shift);
  if (need > chainLimit(file, mini)) return false;
  int64_t length = chainLength(file, mini, start);
  if (length < 0 || static_cast<uint64_t>(length) < need) return false;
  uint32_t* table = allocWords(file.memory, need);
  if (table == nullptr) return false;
  uint32_t unit = start;
  for (uint64_t k = 0; k < need; ++k) {
    // The walk vouched for every link; checked again because unitOffset
    // indexes by it.
    if (unit >= chainLimit(file, mini)) {
      freeBlock(file.memory, table);
      return false;
    }
    uint64_t offset = unitOffset(file, mini, unit);
    uint64_t used = k + 1 < need ? unitBytes : bytes - k * unitBytes;
    bool inFile = offset < file.size && used <= file.size - offset;
    bool inMiniStream =
        !mini ||
        used <= file.miniStreamBytes - (uint64_t{unit} << kMiniSectorShift);
    if (!inFile || !inMiniStream) {
      freeBlock(file.memory, table);
      return false;
    }
    table[k] = static_cast<uint32_t>(offset);
    unit = nextInChain(file, mini, unit);
  }
  *offsets = table;
  *count = static_cast<uint32_t>(need);
  return true;
}

// A chain of whole sectors (directory, mini FAT), as long as it runs.
bool collectWholeChain(const CfbFile& file, uint32_t start, uint32_t** offsets,
                       uint32_t* count) {
  *offsets = nullptr;
  *count = 0;
  int64_t length = chainLength(file, false, start);
  if (length < 0) return false;
  return collectChain(file, false, start,
                      static_cast<uint64_t>(length) << file.sectorShift,
                      offsets, count);
}

// ---------------------------------------------------------------------------
// Header, FAT and DIFAT

bool readHeader(CfbFile& file) {
  const uint8_t* h = file.data;
  if (memcmp(h, kSignature, sizeof kSignature) != 0) return false;
  if (le16(h + kOffByteOrder) != kByteOrderMark) return false;
  uint16_t major = le16(h + kOffMajorVersion);
  uint16_t shift = le16(h + kOffSectorShift);
  if (!((major == 3 && shift == kShiftV3) || (major == 4 && shift == kShiftV4)))
    return false;
  if (le16(h + kOffMiniSectorShift) != kMiniSectorShift) return false;
  if (le32(h + kOffMiniCutoff) != kMiniStreamCutoff) return false;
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

bool readFatSectors(CfbFile& file) {
  const uint8_t* h = file.data;
  const uint32_t perSector = file.sectorBytes / 4;
  uint32_t fatCount = le32(h + kOffFatSectorCount);
  uint32_t difatCount = le32(h + kOffDifatSectorCount);
  if (fatCount == 0 || fatCount > file.sectorsInFile) return false;
  if (difatCount > file.sectorsInFile) return false;
  if (fatCount > kHeaderDifatEntries + uint64_t{difatCount} * (perSector - 1)) {
    return false;
  }
  file.fatSectors = allocWords(file.memory, fatCount);
  if (file.fatSectors == nullptr) return false;
  uint32_t found = 0;
  for (; found < fatCount && found < kHeaderDifatEntries; ++found) {
    uint32_t sector = le32(h + kOffHeaderDifat + 4 * found);
    if (!wholeSector(file, sector)) return false;
    file.fatSectors[found] = static_cast<uint32_t>(sectorOffset(file, sector));
  }
  // The rest of the list is in DIFAT sectors; the header's count bounds the
  // walk, so a looping DIFAT chain ends too.
  uint32_t difat = le32(h + kOffFirstDifatSector);
  for (uint32_t d = 0; d < difatCount && found < fatCount; ++d) {
    if (!wholeSector(file, difat)) return false;
    const uint8_t* words = file.data + sectorOffset(file, difat);
    for (uint32_t k = 0; k + 1 < perSector && found < fatCount; ++k) {
      uint32_t sector = le32(words + 4 * k);
      if (!wholeSector(file, sector)) return false;
      file.fatSectors[found++] =
          static_cast<uint32_t>(sectorOffset(file, sector));
    }
    difat = le32(words + 4 * (perSector - 1));
  }
  if (found < fatCount) return false;
  file.fatSectorCount = fatCount;
  uint64_t fatEntries = uint64_t{fatCount} * perSector;
  file.sectorLimit = fatEntries < file.sectorsInFile
                         ? static_cast<uint32_t>(fatEntries)
                         : file.sectorsInFile;
  return true;
}

// ---------------------------------------------------------------------------
// Directory

const uint8_t* entryAt(const CfbFile& file, uint32_t id) {
  const uint32_t perShift = file.sectorShift - kDirEntryShift;
  uint32_t within = id & ((1u << perShift) - 1);
  return file.data + file.dirSectors[id >> perShift] + within * kDirEntryBytes;
}

uint64_t entrySize(const CfbFile& file, const uint8_t* entry) {
  // Version 3 writers may leave garbage in the high half.
  return file.majorVersion3 ? le32(entry + kOffEntrySize)
                            : le64(entry + kOffEntrySize);
}

bool readDirectory(CfbFile& file) {
  if (!collectWholeChain(file, le32(file.data + kOffFirstDirSector),
                         &file.dirSectors, &file.dirSectorCount) ||
      file.dirSectorCount == 0) {
    return false;
  }
  file.entryCount = file.dirSectorCount << (file.sectorShift - kDirEntryShift);
  return entryAt(file, 0)[kOffEntryType] == kTypeRoot;
}

bool readMiniStream(CfbFile& file) {
  const uint8_t* root = entryAt(file, 0);
  uint64_t rootSize = entrySize(file, root);
  if (rootSize > 0xFFFFFFFFu) return false;
  file.miniStreamBytes = static_cast<uint32_t>(rootSize);
  if (!collectChain(file, false, le32(root + kOffEntryStart), rootSize,
                    &file.miniStreamSectors, &file.miniStreamSectorCount)) {
    return false;
  }
  uint32_t miniFatStart = le32(file.data + kOffFirstMiniFatSector);
  if (miniFatStart != kEndOfChain &&
      !collectWholeChain(file, miniFatStart, &file.miniFatSectors,
                         &file.miniFatSectorCount)) {
    return false;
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
bool scanTree(CfbFile& file) {
  const uint32_t n = file.entryCount;
  HostMemory* memory = file.memory;
  uint8_t* seen = static_cast<uint8_t*>(allocBlock(memory, (n + 7) / 8));
  uint32_t* stack = allocWords(memory, n);
  uint32_t* found = allocWords(memory, n);
  bool ok = seen != nullptr && stack != nullptr && found != nullptr;
  uint32_t top = 0;
  uint32_t count = 0;
  auto push = [&](uint32_t id, uint32_t inRoot) {
    if (id == kNoEntry) return true;
    if (id >= n || (seen[id >> 3] & (1u << (id & 7))) != 0) return false;
    seen[id >> 3] = static_cast<uint8_t>(seen[id >> 3] | (1u << (id & 7)));
    stack[top++] = id | inRoot;
    return true;
  };
  if (ok) {
    memset(seen, 0, (n + 7) / 8);
    seen[0] = 1;
    ok = push(le32(entryAt(file, 0) + kOffEntryChild), kInRootFlag);
  }
  while (ok && top > 0) {
    uint32_t item = stack[--top];
    uint32_t id = item & ~kInRootFlag;
    uint32_t inRoot = item & kInRootFlag;
    const uint8_t* entry = entryAt(file, id);
    uint16_t nameLength = le16(entry + kOffEntryNameLength);
    uint8_t type = entry[kOffEntryType];
    if (nameLength > kNameBytes || (nameLength & 1) != 0) {
      ok = false;
    } else if (type == kTypeStream) {
      if (inRoot != 0) found[count++] = id;
    } else if (type == kTypeStorage) {
      ok = push(le32(entry + kOffEntryChild), 0);
    } else {
      ok = false;
    }
    ok = ok && push(le32(entry + kOffEntryLeft), inRoot) &&
         push(le32(entry + kOffEntryRight), inRoot);
  }
  if (ok && count > 0) {
    file.rootStreams = allocWords(memory, count);
    if (file.rootStreams == nullptr) {
      ok = false;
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

bool findRootStream(const CfbFile& file, const char* name, uint32_t* id) {
  for (uint32_t k = 0; k < file.rootStreamCount; ++k) {
    if (nameMatches(entryAt(file, file.rootStreams[k]), name)) {
      *id = file.rootStreams[k];
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Lifetime

void clearSelection(CfbHandle& handle) {
  freeBlock(handle.file->memory, handle.selection.unitOffsets);
  handle.selection = Selection{};
}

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
  freeBlock(memory, file->ownedData);
#if defined(QZOLEFIO_MAP_FILES)
  if (file->mapping != nullptr) munmap(file->mapping, file->size);
#endif
  freeBlock(memory, file);
}

CfbHandle* newHandle(CfbFile* file, bool duplicate) {
  void* raw = allocBlock(file->memory, sizeof(CfbHandle));
  if (raw == nullptr) return nullptr;
  CfbHandle* handle = new (raw) CfbHandle{};
  handle->file = file;
  handle->duplicate = duplicate;
  return handle;
}

int32_t select(CfbHandle* handle, const char* name, int32_t* size) {
  if (handle == nullptr || name == nullptr) return 0;
  const CfbFile& file = *handle->file;
  uint32_t id = 0;
  if (!findRootStream(file, name, &id)) return 0;
  const uint8_t* entry = entryAt(file, id);
  uint64_t bytes = entrySize(file, entry);
  if (bytes > static_cast<uint64_t>(kMaxPosition)) return 0;
  bool mini = bytes < kMiniStreamCutoff;
  Selection next{};
  if (!collectChain(file, mini, le32(entry + kOffEntryStart), bytes,
                    &next.unitOffsets, &next.unitCount)) {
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

}  // namespace

// ---------------------------------------------------------------------------
// The operations behind the table

CfbHandle* openContainer(const ContainerSource* source, HostMemory* memory) {
  if (source == nullptr || memory == nullptr || memory->alloc == nullptr ||
      memory->free == nullptr) {
    return nullptr;
  }
  void* raw = allocBlock(memory, sizeof(CfbFile));
  if (raw == nullptr) return nullptr;
  CfbFile* file = new (raw) CfbFile{};
  file->memory = memory;
  bool ok = loadBytes(*file, *source) && readHeader(*file) &&
            readFatSectors(*file) && readDirectory(*file) &&
            readMiniStream(*file) && scanTree(*file);
  CfbHandle* handle = ok ? newHandle(file, false) : nullptr;
  if (handle == nullptr) {
    releaseFile(file);
    return nullptr;
  }
  file->handles = handle;
  return handle;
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
  return select(handle, name, &size);
}

int32_t selectObjectStream(CfbHandle* handle, const char* name, int32_t mode) {
  int32_t size = 0;
  if (mode != 2 || select(handle, name, &size) == 0) return 0;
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

int32_t readStream(CfbHandle* handle, void* buffer, int32_t count) {
  if (handle == nullptr || !handle->selection.active || count < 0) return -1;
  if (count > 0 && buffer == nullptr) return -1;
  Selection& s = handle->selection;
  if (s.position >= s.size) return 0;
  const uint8_t* data = handle->file->data;
  const uint32_t unitBytes = 1u << s.unitShift;
  uint32_t left = static_cast<uint32_t>(s.size - s.position);
  if (static_cast<uint32_t>(count) < left) left = static_cast<uint32_t>(count);
  const int32_t total = static_cast<int32_t>(left);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t position = static_cast<uint32_t>(s.position);
  while (left > 0) {
    // One memcpy per run of units that follow each other in the file.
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
    memcpy(out, data + first, run);
    out += run;
    position += run;
    left -= run;
  }
  s.position = static_cast<int32_t>(position);
  return total;
}

int32_t deselectStream(CfbHandle* handle, const char* name) {
  if (handle == nullptr || name == nullptr || !handle->selection.active ||
      !nameMatches(entryAt(*handle->file, handle->selection.entryId), name)) {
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
