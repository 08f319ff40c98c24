// Shared by the fuzz targets: a finding is an abort with a message, so the
// fuzzer keeps the input; and a host allocator that counts what it hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "mswreader/abi.h"

namespace msw::fuzz {

// Prints "fuzz finding: <formatted>" and aborts.
[[noreturn]] void finding(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

#define MSW_FUZZ_CHECK(cond, ...)                   \
  do {                                              \
    if (!(cond)) ::msw::fuzz::finding(__VA_ARGS__); \
  } while (0)

// HostMemory over malloc that knows every live block, so a leak, a double
// free or a free of a stranger shows at once. Allocation number `failAt`
// (1 = the first) returns null.
class CountingMemory {
 public:
  CountingMemory();
  ~CountingMemory();
  CountingMemory(const CountingMemory&) = delete;
  CountingMemory& operator=(const CountingMemory&) = delete;

  HostMemory* memory() { return &wrapped_.memory; }
  void failAt(uint32_t n) { failAt_ = n; }
  size_t live() const { return blocks_.size(); }
  uint32_t allocations() const { return allocations_; }
  uint32_t badFrees() const { return badFrees_; }

 private:
  struct Wrapped {
    HostMemory memory;  // first: the thunks cast back from it
    CountingMemory* owner;
  };
  static void* MSW_API allocThunk(HostMemory* memory, uint32_t size);
  static int32_t MSW_API freeThunk(HostMemory* memory, void* block);

  Wrapped wrapped_{};
  std::unordered_map<void*, uint32_t> blocks_;
  uint32_t allocations_ = 0;
  uint32_t failAt_ = 0;
  uint32_t badFrees_ = 0;
};

}  // namespace msw::fuzz
