// The reader's own records and what its files share; nothing outside
// container/ includes this. Every value taken from the file is checked before
// it is used, so a damaged or hostile file fails to open (or its stream fails
// to select) and no byte outside the file is ever touched. Each failure names
// its cause, which the diagnostic export reports.
//
// What one file alone uses stays in its unnamed namespace. What the files
// share is in detail: the core is built with hidden symbols, so none of it
// leaves the library beside the three exports.
#ifndef MSW_CONTAINER_CFB_INTERNAL_H
#define MSW_CONTAINER_CFB_INTERNAL_H

#include <stdint.h>

#include "container/cfb_format.h"
#include "container/cfb_reader.h"
#include "mswreader/abi.h"

namespace msw::container {

namespace detail {

// A path source is read through a few blocks of host memory, never mapped or
// held whole: a file that shrinks under us then fails a read instead of
// raising a signal, and memory stays small whatever the file's size. Small
// reads (text chunks, table entries) cost one system read per block; a run
// of a quarter block or more goes straight into the caller's buffer, which
// saves copying it twice.
#if defined(QZOLEFIO_CACHE_BLOCK_SHIFT)
inline constexpr uint32_t kBlockShift = QZOLEFIO_CACHE_BLOCK_SHIFT;
#else
inline constexpr uint32_t kBlockShift = 18;  // 256 KiB
#endif
inline constexpr uint32_t kBlockBytes = 1u << kBlockShift;
inline constexpr uint32_t kCacheBlocks = 4;
inline constexpr uint32_t kDirectReadBytes = kBlockBytes / 4;
static_assert(kBlockShift >= 9 && kBlockShift <= 24, "sector to 16 MiB");

}  // namespace detail

// Why opening a file or selecting a stream failed. Each has its result code
// and phrase in faultCode and faultPhrase (cfb_diagnosis.cpp).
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
  CacheBlock blocks[detail::kCacheBlocks];
  uint32_t blockCount;  // blocks in use: no more than the file can fill
  uint32_t useClock;
  uint32_t lastBlock;   // the block the last read came from
  Failure readFailure;  // why the last read of the file failed
  uint8_t header[cfb::kHeaderBytes];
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

namespace detail {

inline uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t le64(const uint8_t* p) {
  return static_cast<uint64_t>(le32(p)) |
         (static_cast<uint64_t>(le32(p + 4)) << 32);
}

inline void* allocBlock(HostMemory* memory, uint64_t bytes) {
  if (bytes == 0 || bytes > 0xFFFFFFFFu) return nullptr;
  return memory->alloc(memory, static_cast<uint32_t>(bytes));
}

inline uint32_t* allocWords(HostMemory* memory, uint64_t count) {
  return static_cast<uint32_t*>(allocBlock(memory, count * 4));
}

inline void freeBlock(HostMemory* memory, void* block) {
  if (block != nullptr) memory->free(memory, block);
}

inline uint64_t ceilShift(uint64_t bytes, uint32_t shift) {
  return (bytes + (uint64_t{1} << shift) - 1) >> shift;
}

// Inline: a chain walk asks for one per unit.
inline uint64_t sectorOffset(const CfbFile& file, uint32_t sector) {
  return (uint64_t{sector} + 1) << file.sectorShift;
}

// Keeps the first fault: later ones are consequences.
inline bool fail(Failure* why, Fault fault, int systemError = 0) {
  if (why != nullptr && why->fault == Fault::kNone) {
    why->fault = fault;
    why->systemError = systemError;
  }
  return false;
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

inline constexpr ChainFaults kDirectoryChain{
    Fault::kDirLoops, Fault::kDirFree, Fault::kDirOutside, Fault::kDirOutside,
    Fault::kDirOutside};
inline constexpr ChainFaults kMiniFatChain{
    Fault::kMiniFatLoops, Fault::kMiniFatFree, Fault::kMiniFatOutside,
    Fault::kMiniFatOutside, Fault::kMiniFatOutside};
inline constexpr ChainFaults kMiniStreamChain{
    Fault::kMiniStreamLoops, Fault::kMiniStreamFree, Fault::kMiniStreamOutside,
    Fault::kMiniStreamShort, Fault::kMiniStreamPastFile};
inline constexpr ChainFaults kStreamChain{
    Fault::kStreamLoops, Fault::kStreamFree, Fault::kStreamOutside,
    Fault::kStreamShort, Fault::kStreamPastFile};
inline constexpr ChainFaults kMiniChain{Fault::kMiniLoops, Fault::kMiniFree,
                                        Fault::kMiniOutside, Fault::kMiniShort,
                                        Fault::kMiniPastMiniStream};

// cfb_file.cpp
void closeFile(int fd);
bool readAt(CfbFile& file, uint64_t offset, void* out, uint32_t count);
bool readU32(CfbFile& file, uint64_t offset, uint32_t* value);
bool failRead(const CfbFile& file, Failure* why);
bool openSource(CfbFile& file, const ContainerSource& source, Failure* why);

// cfb_sectors.cpp
bool wholeSector(const CfbFile& file, uint32_t sector);
// The header's 512 bytes read into file.header, the signature checked:
// false for no signature or a header cut short.
bool readSignedHeader(CfbFile& file, Failure* why);
bool readHeader(CfbFile& file, Failure* why);
bool readFatSectors(CfbFile& file, Failure* why);

// cfb_chains.cpp
bool chainFailed(const CfbFile& file, ChainFault fault,
                 const ChainFaults& meaning, Failure* why);
ChainFault collectChain(CfbFile& file, bool mini, uint32_t start,
                        uint64_t bytes, uint32_t** offsets, uint32_t* count);
ChainFault collectWholeChain(CfbFile& file, uint32_t start, uint32_t** offsets,
                             uint32_t* count);

// cfb_directory.cpp
bool loadEntry(CfbFile& file, uint32_t id, uint8_t* entry);
uint64_t entrySize(const CfbFile& file, const uint8_t* entry);
bool readDirectory(CfbFile& file, Failure* why);
bool readMiniStream(CfbFile& file, Failure* why);
bool scanTree(CfbFile& file, Failure* why);
bool nameMatches(const uint8_t* entry, const char* name);
bool findRootStream(CfbFile& file, const char* name, uint32_t* id,
                    uint8_t* entry, Failure* why);

// cfb_streams.cpp
void releaseFile(CfbFile* file);
int32_t select(CfbHandle* handle, const char* name, int32_t* size,
               Failure* why);
CfbHandle* openFile(const ContainerSource* source, HostMemory* memory,
                    Failure* why);

// cfb_diagnosis.cpp
int32_t faultCode(Fault fault);
void writeReason(const Failure& why, char* reason, uint32_t reasonSize);

}  // namespace detail

}  // namespace msw::container

#endif  // MSW_CONTAINER_CFB_INTERNAL_H
