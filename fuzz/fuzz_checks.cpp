/*
 * Turns a failed check into an abort and backs HostMemory with malloc, each thunk casting its
 * HostMemory pointer back to the enclosing Wrapped to reach the counters and block map through
 * owner.
 */
#include "fuzz_checks.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace msw::fuzz {

void finding(const char* format, ...) {
  std::fputs("fuzz finding: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

CountingMemory::CountingMemory() {
  wrapped_.memory.alloc = &allocThunk;
  wrapped_.memory.free = &freeThunk;
  wrapped_.owner = this;
}

CountingMemory::~CountingMemory() {
  // Releases leftover blocks without reporting them, so leaks must be checked through live()
  // beforehand.
  for (auto& [block, size] : blocks_) std::free(block);
}

void* MSW_API CountingMemory::allocThunk(HostMemory* memory, uint32_t size) {
  CountingMemory& self = *reinterpret_cast<Wrapped*>(memory)->owner;
  ++self.allocations_;
  // Counting comes first: with failAt_ 3 the third call fails and the fourth works again; 0 fails
  // none.
  if (self.failAt_ != 0 && self.allocations_ == self.failAt_) return nullptr;
  // A block of 0 bytes is still a distinct live block.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) self.blocks_.emplace(block, size);
  return block;
}

int32_t MSW_API CountingMemory::freeThunk(HostMemory* memory, void* block) {
  CountingMemory& self = *reinterpret_cast<Wrapped*>(memory)->owner;
  if (block == nullptr) return 1;
  auto it = self.blocks_.find(block);
  if (it == self.blocks_.end()) {
    // An unknown pointer never reaches std::free, so a double free is counted instead of
    // corrupting the heap.
    ++self.badFrees_;
    return 0;
  }
  self.blocks_.erase(it);
  std::free(block);
  return 1;
}

}  // namespace msw::fuzz
