// Compound-file reader: every value taken from the file is checked before it
// is used, so a damaged or hostile file fails to open (or its stream fails to
// select) and no byte outside the file is ever touched. Each failure names
// its cause, which the diagnostic export reports.
#include "container/cfb_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <new>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "container/cfb_format.h"

namespace msw::container {

using namespace msw::cfb;

namespace {

constexpr uint32_t kInRootFlag = 0x80000000u;
constexpr int64_t kMaxPosition = 0x7FFFFFFF;

// A path source is read through a few blocks of host memory, never mapped or
// held whole: a file that shrinks under us then fails a read instead of
// raising a signal, and memory stays small whatever the file's size. Small
// reads (text chunks, table entries) cost one system read per block; a run
// of a quarter block or more goes straight into the caller's buffer, which
// saves copying it twice.
#if defined(QZOLEFIO_CACHE_BLOCK_SHIFT)
constexpr uint32_t kBlockShift = QZOLEFIO_CACHE_BLOCK_SHIFT;
#else
constexpr uint32_t kBlockShift = 18;  // 256 KiB
#endif
constexpr uint32_t kBlockBytes = 1u << kBlockShift;
constexpr uint32_t kCacheBlocks = 4;
constexpr uint32_t kDirectReadBytes = kBlockBytes / 4;
static_assert(kBlockShift >= 9 && kBlockShift <= 24, "sector to 16 MiB");

}  // namespace

// Why opening a file or selecting a stream failed. Each has its result code
// and phrase in faultCode and faultPhrase.
enum class Fault : uint8_t {
  kNone,
  // The source.
  kNoSource,
  kNoAllocator,
  kSystem,  // with the system's error number
  kShrank,
  kTooLarge,
  kNotRegular,
  kNoSignature,
  kNoMemory,
  // The file's own tables.
  kHeaderCut,
  kByteOrder,
  kVersion,
  kMiniSectorSize,
  kMiniCutoff,
  kNoFat,
  kFatCount,
  kDifatCount,
  kFatListShort,
  kFatSectorOutside,
  kDifatOutside,
  kDirLoops,
  kDirFree,
  kDirOutside,
  kNoDirectory,
  kNoRoot,
  kMiniStreamTooLarge,
  kMiniStreamLoops,
  kMiniStreamFree,
  kMiniStreamOutside,
  kMiniStreamShort,
  kMiniStreamPastFile,
  kMiniFatLoops,
  kMiniFatFree,
  kMiniFatOutside,
  kTreeOutside,
  kTreeTwice,
  kTreeUnused,
  kTreeUnknownType,
  kNameTooLong,
  kNameOdd,
  // A stream.
  kNoStream,
  kStreamTooLarge,
  kStreamLoops,
  kStreamFree,
  kStreamOutside,
  kStreamShort,
  kStreamPastFile,
  kMiniLoops,
  kMiniFree,
  kMiniOutside,
  kMiniShort,
  kMiniPastMiniStream,
  // Met only when salvaging.
  kFatSectorMissing,
  kStreamOffTree,
  kMiniFatSectorMissing,
};

// The first fault met, and the system's error number for Fault::kSystem.
struct Failure {
  Fault fault;
  int systemError;
};

namespace {

int32_t faultCode(Fault fault) {
  switch (fault) {
    case Fault::kNone:
      return MSW_CONTAINER_OK;
    case Fault::kNoSource:
    case Fault::kSystem:
    case Fault::kShrank:
    case Fault::kTooLarge:
      return MSW_CONTAINER_UNREADABLE;
    case Fault::kNotRegular:
      return MSW_CONTAINER_NOT_REGULAR;
    case Fault::kNoSignature:
      return MSW_CONTAINER_NOT_COMPOUND;
    case Fault::kNoAllocator:
    case Fault::kNoMemory:
      return MSW_CONTAINER_NO_MEMORY;
    case Fault::kNoStream:
      return MSW_CONTAINER_NO_STREAM;
    case Fault::kStreamTooLarge:
    case Fault::kStreamLoops:
    case Fault::kStreamFree:
    case Fault::kStreamOutside:
    case Fault::kStreamShort:
    case Fault::kStreamPastFile:
    case Fault::kMiniLoops:
    case Fault::kMiniFree:
    case Fault::kMiniOutside:
    case Fault::kMiniShort:
    case Fault::kMiniPastMiniStream:
      return MSW_CONTAINER_STREAM_DAMAGED;
    default:
      return MSW_CONTAINER_DAMAGED;
  }
}

// Phrases whose subject is the file or the stream, so that a caller can put
// them after "is damaged: ".
const char* faultPhrase(Fault fault) {
  switch (fault) {
    case Fault::kNone:
      return "no fault found";
    case Fault::kNoSource:
      return "no source to read";
    case Fault::kNoAllocator:
      return "no allocator to take memory from";
    case Fault::kSystem:
      return "the system refused to read it";
    case Fault::kShrank:
      return "the file shrank while it was read";
    case Fault::kTooLarge:
      return "the file is larger than 4 GiB";
    case Fault::kNotRegular:
      return "not a regular file";
    case Fault::kNoSignature:
      return "no compound-file signature";
    case Fault::kNoMemory:
      return "out of memory";
    case Fault::kHeaderCut:
      return "its header is cut short";
    case Fault::kByteOrder:
      return "its header's byte-order mark is wrong";
    case Fault::kVersion:
      return "its header names an unknown version or sector size";
    case Fault::kMiniSectorSize:
      return "its header names mini sectors other than 64 bytes";
    case Fault::kMiniCutoff:
      return "its header names a mini-stream cutoff other than 4096 bytes";
    case Fault::kNoFat:
      return "its header lists no FAT sectors";
    case Fault::kFatCount:
      return "its header counts more FAT sectors than the file holds";
    case Fault::kDifatCount:
      return "its header counts more DIFAT sectors than the file holds";
    case Fault::kFatListShort:
      return "its DIFAT lists fewer FAT sectors than the header counts";
    case Fault::kFatSectorOutside:
      return "its FAT has a sector outside the file";
    case Fault::kDifatOutside:
      return "its DIFAT chain leaves the file";
    case Fault::kDirLoops:
      return "its directory chain loops";
    case Fault::kDirFree:
      return "its directory chain runs into a free sector";
    case Fault::kDirOutside:
      return "its directory chain leaves the file";
    case Fault::kNoDirectory:
      return "it has no directory";
    case Fault::kNoRoot:
      return "its first directory entry is not the root";
    case Fault::kMiniStreamTooLarge:
      return "its mini stream is larger than 4 GiB";
    case Fault::kMiniStreamLoops:
      return "its mini stream's sector chain loops";
    case Fault::kMiniStreamFree:
      return "its mini stream's sector chain runs into a free sector";
    case Fault::kMiniStreamOutside:
      return "its mini stream's sector chain leaves the file";
    case Fault::kMiniStreamShort:
      return "its mini stream is longer than its sector chain";
    case Fault::kMiniStreamPastFile:
      return "its mini stream lies beyond the end of the file";
    case Fault::kMiniFatLoops:
      return "its mini FAT's sector chain loops";
    case Fault::kMiniFatFree:
      return "its mini FAT's sector chain runs into a free sector";
    case Fault::kMiniFatOutside:
      return "its mini FAT's sector chain leaves the file";
    case Fault::kTreeOutside:
      return "its directory tree links outside the directory";
    case Fault::kTreeTwice:
      return "its directory tree reaches an entry twice";
    case Fault::kTreeUnused:
      return "its directory tree links to an unused entry";
    case Fault::kTreeUnknownType:
      return "its directory tree holds an entry of unknown type";
    case Fault::kNameTooLong:
      return "its directory holds a name longer than its field";
    case Fault::kNameOdd:
      return "its directory holds a name of odd length";
    case Fault::kNoStream:
      return "no stream of that name";
    case Fault::kStreamTooLarge:
      return "its size is above 2 GiB";
    case Fault::kStreamLoops:
      return "its sector chain loops";
    case Fault::kStreamFree:
      return "its sector chain runs into a free sector";
    case Fault::kStreamOutside:
      return "its sector chain leaves the file";
    case Fault::kStreamShort:
      return "its size lies beyond the end of its sector chain";
    case Fault::kStreamPastFile:
      return "its size lies beyond the end of the file";
    case Fault::kMiniLoops:
      return "its mini-FAT chain loops";
    case Fault::kMiniFree:
      return "its mini-FAT chain runs into a free sector";
    case Fault::kMiniOutside:
      return "its mini-FAT chain leaves the mini stream";
    case Fault::kMiniShort:
      return "its size lies beyond the end of its mini-FAT chain";
    case Fault::kMiniPastMiniStream:
      return "its size lies beyond the end of the mini stream";
    case Fault::kFatSectorMissing:
      return "a sector of its FAT is missing, so the sectors it covers were "
             "taken in order";
    case Fault::kStreamOffTree:
      return "its directory tree does not reach the stream";
    case Fault::kMiniFatSectorMissing:
      return "a sector of its mini FAT is missing, so the mini sectors it "
             "covers were taken in order";
  }
  return "unknown fault";
}

// Keeps the first fault: later ones are consequences.
bool fail(Failure* why, Fault fault, int systemError = 0) {
  if (why != nullptr && why->fault == Fault::kNone) {
    why->fault = fault;
    why->systemError = systemError;
  }
  return false;
}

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

// One block of a path source's bytes: [start, start + length) of the file.
struct CacheBlock {
  uint8_t* bytes;   // min(kBlockBytes, file size) bytes, taken on first use
  uint32_t start;   // a multiple of kBlockBytes
  uint32_t length;  // 0 = holds nothing
  uint32_t lastUse;
};

struct CfbFile {
  HostMemory* memory;
  const uint8_t* data;  // a memory source's bytes; null for a path source
  int descriptor;       // a path source's open file; -1 for a memory source
  uint32_t size;        // as it was at open
  CacheBlock blocks[kCacheBlocks];
  uint32_t blockCount;  // blocks in use: no more than the file can fill
  uint32_t useClock;
  uint32_t lastBlock;   // the block the last read came from
  Failure readFailure;  // why the last read of the file failed
  uint8_t header[kHeaderBytes];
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
// The file through the system

#if defined(_WIN32)

// Opens a regular file for reading and gives its size; -1 with the cause.
int openRegularFile(const char* path, uint64_t* size, Failure* why) {
  int fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    fail(why, Fault::kSystem, errno);
    return -1;
  }
  struct _stati64 info;
  if (_fstati64(fd, &info) != 0) {
    fail(why, Fault::kSystem, errno);
  } else if ((info.st_mode & _S_IFMT) != _S_IFREG) {
    fail(why, Fault::kNotRegular);
  } else {
    *size = static_cast<uint64_t>(info.st_size);
    return fd;
  }
  _close(fd);
  return -1;
}

void closeFile(int fd) { _close(fd); }

// One handle is only ever used by one thread, so seek-then-read is safe.
bool readFileAt(int fd, uint64_t offset, uint8_t* out, uint32_t count,
                Failure* why) {
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) !=
      static_cast<__int64>(offset)) {
    return fail(why, Fault::kSystem, errno);
  }
  while (count > 0) {
    unsigned int want = count < 0x40000000u ? count : 0x40000000u;
    int got = _read(fd, out, want);
    if (got < 0) return fail(why, Fault::kSystem, errno);
    if (got == 0) return fail(why, Fault::kShrank);
    out += got;
    count -= static_cast<uint32_t>(got);
  }
  return true;
}

#else

// Opens a regular file for reading and gives its size; -1 with the cause.
// The open itself must not block (a FIFO would wait for a writer), so the
// type is learnt from the descriptor before anything else is done with it.
int openRegularFile(const char* path, uint64_t* size, Failure* why) {
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    fail(why, Fault::kSystem, errno);
    return -1;
  }
  struct stat info;
  int flags = 0;
  if (fstat(fd, &info) != 0) {
    fail(why, Fault::kSystem, errno);
  } else if (!S_ISREG(info.st_mode)) {
    fail(why, Fault::kNotRegular);
  } else if ((flags = fcntl(fd, F_GETFL)) < 0 ||
             fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    fail(why, Fault::kSystem, errno);
  } else {
    *size = static_cast<uint64_t>(info.st_size);
    return fd;
  }
  ::close(fd);
  return -1;
}

void closeFile(int fd) { ::close(fd); }

bool readFileAt(int fd, uint64_t offset, uint8_t* out, uint32_t count,
                Failure* why) {
  while (count > 0) {
    ssize_t got = pread(fd, out, count, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(why, Fault::kSystem, errno);
    }
    if (got == 0) return fail(why, Fault::kShrank);
    out += got;
    offset += static_cast<uint64_t>(got);
    count -= static_cast<uint32_t>(got);
  }
  return true;
}

#endif

// ---------------------------------------------------------------------------
// Bytes of the file

// The block that holds `offset`, read in if need be; null when it cannot be
// read (the cause is in readFailure).
CacheBlock* blockFor(CfbFile& file, uint32_t offset) {
  const uint32_t start = offset & ~(kBlockBytes - 1);
  ++file.useClock;
  CacheBlock* last = &file.blocks[file.lastBlock];
  if (last->length != 0 && last->start == start) {
    last->lastUse = file.useClock;
    return last;
  }
  // Otherwise an empty block, or the one used longest ago.
  uint32_t victim = 0;
  uint32_t oldest = 0xFFFFFFFFu;
  for (uint32_t k = 0; k < file.blockCount; ++k) {
    CacheBlock& block = file.blocks[k];
    if (block.length != 0 && block.start == start) {
      block.lastUse = file.useClock;
      file.lastBlock = k;
      return &block;
    }
    uint32_t age = block.length == 0 ? 0 : block.lastUse;
    if (age < oldest) {
      oldest = age;
      victim = k;
    }
  }
  CacheBlock& block = file.blocks[victim];
  block.length = 0;
  const uint32_t left = file.size - start;
  const uint32_t length = left < kBlockBytes ? left : kBlockBytes;
  if (!readFileAt(file.descriptor, start, block.bytes, length,
                  &file.readFailure)) {
    return nullptr;
  }
  block.start = start;
  block.length = length;
  block.lastUse = file.useClock;
  file.lastBlock = victim;
  return &block;
}

// Copies `count` bytes from `offset` of the file. Every caller has checked
// that they lie within the file as it was opened.
bool readAt(CfbFile& file, uint64_t offset, void* out, uint32_t count) {
  file.readFailure = Failure{};
  if (offset > file.size || count > file.size - offset) {
    return fail(&file.readFailure, Fault::kShrank);
  }
  uint8_t* dest = static_cast<uint8_t*>(out);
  if (file.data != nullptr) {
    memcpy(dest, file.data + offset, count);
    return true;
  }
  if (count >= kDirectReadBytes) {
    return readFileAt(file.descriptor, offset, dest, count, &file.readFailure);
  }
  uint32_t at = static_cast<uint32_t>(offset);
  while (count > 0) {
    CacheBlock* block = blockFor(file, at);
    if (block == nullptr) return false;
    const uint32_t within = at - block->start;
    uint32_t take = block->length - within;
    if (take > count) take = count;
    memcpy(dest, block->bytes + within, take);
    dest += take;
    at += take;
    count -= take;
  }
  return true;
}

// Chain walks read one word per link: most come straight from the bytes at
// hand.
bool readU32(CfbFile& file, uint64_t offset, uint32_t* value) {
  if (file.data != nullptr) {
    if (file.size >= 4 && offset <= file.size - 4) {
      *value = le32(file.data + offset);
      return true;
    }
  } else if (file.blockCount != 0) {
    const CacheBlock& last = file.blocks[file.lastBlock];
    if (last.length >= 4 && offset >= last.start &&
        offset - last.start <= last.length - 4) {
      *value = le32(last.bytes + (offset - last.start));
      return true;
    }
  }
  uint8_t bytes[4];
  if (!readAt(file, offset, bytes, 4)) return false;
  *value = le32(bytes);
  return true;
}

// Passes the cause of a failed read on to `why`.
bool failRead(const CfbFile& file, Failure* why) {
  return fail(why, file.readFailure.fault, file.readFailure.systemError);
}

bool openSource(CfbFile& file, const ContainerSource& source, Failure* why) {
  if (source.kind == MSW_SOURCE_MEMORY) {
    if (source.data == nullptr) return fail(why, Fault::kNoSource);
    file.data = static_cast<const uint8_t*>(source.data);
    file.size = source.size;
    return true;
  }
  if (source.kind != MSW_SOURCE_PATH || source.path == nullptr) {
    return fail(why, Fault::kNoSource);
  }
  uint64_t size = 0;
  file.descriptor = openRegularFile(source.path, &size, why);
  if (file.descriptor < 0) return false;
  if (size > 0xFFFFFFFFu) return fail(why, Fault::kTooLarge);
  file.size = static_cast<uint32_t>(size);
  // Taken now, so that a read only ever fails for the file's sake.
  const uint64_t spans = ceilShift(size, kBlockShift);
  file.blockCount =
      spans < kCacheBlocks ? static_cast<uint32_t>(spans) : kCacheBlocks;
  const uint32_t capacity = file.size < kBlockBytes ? file.size : kBlockBytes;
  for (uint32_t k = 0; k < file.blockCount; ++k) {
    file.blocks[k].bytes =
        static_cast<uint8_t*>(allocBlock(file.memory, capacity));
    if (file.blocks[k].bytes == nullptr) return fail(why, Fault::kNoMemory);
  }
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

enum class ChainFault : uint8_t {
  kNone,
  kLoops,
  kFree,
  kOutside,
  kShort,
  kPastEnd,
  kNoMemory,
  kUnreadable
};

// What each way of failing means for the structure a chain belongs to.
struct ChainFaults {
  Fault loops;
  Fault free;
  Fault outside;
  Fault shortChain;
  Fault pastEnd;
};

constexpr ChainFaults kDirectoryChain{Fault::kDirLoops, Fault::kDirFree,
                                      Fault::kDirOutside, Fault::kDirOutside,
                                      Fault::kDirOutside};
constexpr ChainFaults kMiniFatChain{
    Fault::kMiniFatLoops, Fault::kMiniFatFree, Fault::kMiniFatOutside,
    Fault::kMiniFatOutside, Fault::kMiniFatOutside};
constexpr ChainFaults kMiniStreamChain{
    Fault::kMiniStreamLoops, Fault::kMiniStreamFree, Fault::kMiniStreamOutside,
    Fault::kMiniStreamShort, Fault::kMiniStreamPastFile};
constexpr ChainFaults kStreamChain{Fault::kStreamLoops, Fault::kStreamFree,
                                   Fault::kStreamOutside, Fault::kStreamShort,
                                   Fault::kStreamPastFile};
constexpr ChainFaults kMiniChain{Fault::kMiniLoops, Fault::kMiniFree,
                                 Fault::kMiniOutside, Fault::kMiniShort,
                                 Fault::kMiniPastMiniStream};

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

// ---------------------------------------------------------------------------
// Header, FAT and DIFAT

bool readHeader(CfbFile& file, Failure* why) {
  if (file.size < sizeof kSignature) return fail(why, Fault::kNoSignature);
  const uint32_t have = file.size < kHeaderBytes ? file.size : kHeaderBytes;
  if (!readAt(file, 0, file.header, have)) return failRead(file, why);
  const uint8_t* h = file.header;
  if (memcmp(h, kSignature, sizeof kSignature) != 0) {
    return fail(why, Fault::kNoSignature);
  }
  if (have < kHeaderBytes) return fail(why, Fault::kHeaderCut);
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

// ---------------------------------------------------------------------------
// Directory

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
  for (CacheBlock& block : file->blocks) freeBlock(memory, block.bytes);
  if (file->descriptor >= 0) closeFile(file->descriptor);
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

void writeReason(const Failure& why, char* reason, uint32_t reasonSize) {
  if (reason == nullptr || reasonSize == 0) return;
  const char* phrase = faultPhrase(why.fault);
  if (why.fault == Fault::kSystem) {
    const char* system = strerror(why.systemError);
    if (system != nullptr && system[0] != '\0') phrase = system;
  }
  size_t length = strlen(phrase);
  if (length >= reasonSize) length = reasonSize - 1;
  memcpy(reason, phrase, length);
  reason[length] = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// The operations behind the table

CfbHandle* openContainer(const ContainerSource* source, HostMemory* memory) {
  return openFile(source, memory, nullptr);
}

int32_t diagnoseContainer(const ContainerSource* source, HostMemory* memory,
                          const char* streamName, char* reason,
                          uint32_t reasonSize) {
  Failure why{};
  CfbHandle* handle = openFile(source, memory, &why);
  if (handle != nullptr) {
    int32_t size = 0;
    if (streamName != nullptr) select(handle, streamName, &size, &why);
    closeContainer(handle);
  }
  writeReason(why, reason, reasonSize);
  return faultCode(why.fault);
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

// ---------------------------------------------------------------------------
// Salvage: what the chains of a damaged file still give of one stream
//
// Nothing here is trusted to be whole: the tables are read as far as they
// read, each chain is followed until it loops, runs into a free sector or
// leaves the file, and every byte met before that is kept. The sound paths
// above are untouched by it.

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
  if (file.size < sizeof kSignature) return fail(why, Fault::kNoSignature);
  const uint32_t have = file.size < kHeaderBytes ? file.size : kHeaderBytes;
  if (!readAt(file, 0, file.header, have)) return failRead(file, why);
  const uint8_t* h = file.header;
  if (memcmp(h, kSignature, sizeof kSignature) != 0) {
    return fail(why, Fault::kNoSignature);
  }
  if (have < kHeaderBytes) return fail(why, Fault::kHeaderCut);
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
