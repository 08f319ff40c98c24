// The file under the reader: the caller's buffer, or a path opened through
// the system and read through a few blocks of host memory. Only this file
// calls the system, so its Windows and POSIX branches stay side by side.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "container/cfb_format.h"
#include "container/cfb_internal.h"

namespace msw::container::detail {

using namespace msw::cfb;

// ---------------------------------------------------------------------------
// The file through the system

#if defined(_WIN32)

namespace {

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

}  // namespace

void closeFile(int fd) { _close(fd); }

#else

namespace {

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

}  // namespace

void closeFile(int fd) { ::close(fd); }

#endif

// ---------------------------------------------------------------------------
// Bytes of the file

namespace {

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

}  // namespace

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

}  // namespace msw::container::detail
