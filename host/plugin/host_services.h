// The host's side of HostServices: library loading for the reader (the only
// library it asks for is the container, "qzolefio.dll", which maps to the
// container library beside the plug-in) and memory with accounting.
//
// One Services serves one document on one thread; the only thing it shares
// is a container library the plug-in loaded once for the run, which it
// only copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "host/plugin/plugin_loader.h"
#include "mswreader/abi.h"

namespace msw::host {

class Services {
 public:
  // With `shared` loaded, the reader's requests for the container take a
  // copy of that handle; otherwise each one loads the library at
  // `containerPath`. `shared` must outlive this object.
  explicit Services(std::string containerPath,
                    const SharedLibrary* shared = nullptr);
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // The record handed to mswAllocateContext; valid while this object lives.
  HostServices* record() { return &record_; }
  HostMemory* memory() { return &record_.memory; }

  // Accounting.
  size_t liveBlocks() const { return blocks_.size(); }
  uint64_t liveBytes() const { return liveBytes_; }
  uint64_t allocations() const { return allocations_; }
  // Frees of a pointer this allocator never handed out (or handed out and
  // already took back).
  uint64_t badFrees() const { return badFrees_; }
  int loadedLibraries() const { return static_cast<int>(libraries_.size()); }
  // Releases every block still live and reports how many there were; the
  // host owns the allocator, so what a reader leaves behind is reclaimed.
  size_t reclaimLeaks();

  // Largest total the reader may hold at once; past it alloc returns null
  // (the reader then refuses the document rather than the host running out).
  static constexpr uint64_t kDefaultLimit = uint64_t{256} << 20;
  void setLimit(uint64_t bytes) { limit_ = bytes; }
  // Makes the n-th allocation from now on (1 = the next) fail; 0 = none.
  void failAllocation(uint64_t nth) {
    failAt_ = nth == 0 ? 0 : allocations_ + nth;
  }

 private:
  static Services* from(HostServices* services);
  static Services* from(HostMemory* memory);

  static int32_t MSW_API loadLibrary(HostServices* services,
                                     const char* fileName,
                                     uintptr_t* libraryHandle);
  static ContainerFillFn MSW_API getEntry(HostServices* services,
                                          uintptr_t libraryHandle,
                                          int32_t ordinal);
  static int32_t MSW_API freeLibrary(HostServices* services,
                                     uintptr_t libraryHandle);
  static void* MSW_API alloc(HostMemory* memory, uint32_t size);
  static int32_t MSW_API release(HostMemory* memory, void* block);

  HostServices record_{};
  std::string containerPath_;
  const SharedLibrary* shared_ = nullptr;
  std::unordered_map<void*, size_t> blocks_;
  uint64_t liveBytes_ = 0;
  uint64_t allocations_ = 0;
  uint64_t badFrees_ = 0;
  uint64_t limit_ = kDefaultLimit;
  uint64_t failAt_ = 0;
  std::map<uintptr_t, SharedLibrary> libraries_;
  uintptr_t nextLibrary_ = 1;
};

}  // namespace msw::host
