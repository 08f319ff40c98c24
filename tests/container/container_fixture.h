// Shared pieces of the container tests: a host allocator that counts and can
// fail, the table as the reader sees it, and small read helpers.
#ifndef MSW_TESTS_CONTAINER_CONTAINER_FIXTURE_H
#define MSW_TESTS_CONTAINER_CONTAINER_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "container/cfb_writer.h"
#include "mswreader/abi.h"

namespace msw::test {

// HostMemory first, so the callbacks find the rest from the record's address.
struct CountingMemory {
  HostMemory memory{};
  std::set<void*> live;
  size_t allocs = 0;
  size_t failAt = 0;  // 1-based index of the allocation to refuse; 0 = none
  bool badFree = false;

  CountingMemory() {
    memory.alloc = &CountingMemory::alloc;
    memory.free = &CountingMemory::release;
  }
  CountingMemory(const CountingMemory&) = delete;
  CountingMemory& operator=(const CountingMemory&) = delete;
  ~CountingMemory() {
    for (void* block : live) std::free(block);
  }

  HostMemory* host() { return &memory; }
  bool balanced() const { return live.empty() && !badFree; }

  static void* MSW_API alloc(HostMemory* m, uint32_t size) {
    auto* self = reinterpret_cast<CountingMemory*>(m);
    if (++self->allocs == self->failAt) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    self->live.insert(block);
    return block;
  }
  static int32_t MSW_API release(HostMemory* m, void* block) {
    auto* self = reinterpret_cast<CountingMemory*>(m);
    if (block == nullptr) return 1;
    if (self->live.erase(block) == 0) {
      self->badFree = true;
      return 0;
    }
    std::free(block);
    return 1;
  }
};

inline ContainerIo containerTable() {
  ContainerIo io{};
  qzolefioFill(&io);
  return io;
}

inline ContainerSource memorySource(const std::vector<uint8_t>& bytes) {
  ContainerSource source{};
  source.kind = MSW_SOURCE_MEMORY;
  source.data = bytes.data();
  source.size = static_cast<uint32_t>(bytes.size());
  return source;
}

inline ContainerSource pathSource(const std::string& path) {
  ContainerSource source{};
  source.kind = MSW_SOURCE_PATH;
  source.path = path.c_str();
  return source;
}

// Bytes that tell their stream and position apart.
inline std::vector<uint8_t> patterned(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// Reads the selected stream to its end in pieces of `chunk` bytes; an empty
// result with ok = false on a failed read.
struct ReadResult {
  bool ok = true;
  std::vector<uint8_t> bytes;
};

inline ReadResult readToEnd(const ContainerIo& io, ContainerHandle handle,
                            int32_t chunk) {
  ReadResult result;
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
  for (;;) {
    int32_t got = io.read(handle, buffer.data(), chunk);
    if (got < 0 || got > chunk) {
      result.ok = false;
      return result;
    }
    result.bytes.insert(result.bytes.end(), buffer.begin(),
                        buffer.begin() + got);
    if (got < chunk) return result;
  }
}

// Writes bytes to a file of their own under the test temp directory.
inline std::string writeTempFile(const std::vector<uint8_t>& bytes,
                                 const std::string& stem) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id keeps apart the test programs that run the same tests
  // side by side (the block-size variants).
  std::string name = std::string(info->test_suite_name()) + "." + info->name() +
                     "." + std::to_string(::getpid()) + "." + stem;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  std::string path = ::testing::TempDir() + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out ? path : std::string();
}

}  // namespace msw::test

#endif  // MSW_TESTS_CONTAINER_CONTAINER_FIXTURE_H
