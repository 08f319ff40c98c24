// HostServices with allocation accounting.
#include "host/plugin/host_services.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace msw::host {

namespace {

constexpr int32_t kContainerFillOrdinal = 26;

bool sameNameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  return *a == *b;
}

}  // namespace

Services::Services(std::string containerPath, const SharedLibrary* shared)
    : containerPath_(std::move(containerPath)), shared_(shared) {
  // Both records carry the way back to this object in a word of the host's
  // own, so the callbacks need no global table.
  record_.hostWords0[0] = reinterpret_cast<uintptr_t>(this);
  record_.memory.hostData = reinterpret_cast<uintptr_t>(this);
  record_.loadLibrary = &Services::loadLibrary;
  record_.getEntry = &Services::getEntry;
  record_.freeLibrary = &Services::freeLibrary;
  record_.memory.alloc = &Services::alloc;
  record_.memory.free = &Services::release;
}

Services::~Services() {
  for (auto& [block, size] : blocks_) std::free(block);
}

Services* Services::from(HostServices* services) {
  return services == nullptr
             ? nullptr
             : reinterpret_cast<Services*>(services->hostWords0[0]);
}

Services* Services::from(HostMemory* memory) {
  return memory == nullptr ? nullptr
                           : reinterpret_cast<Services*>(memory->hostData);
}

size_t Services::reclaimLeaks() {
  size_t count = blocks_.size();
  for (auto& [block, size] : blocks_) std::free(block);
  blocks_.clear();
  liveBytes_ = 0;
  return count;
}

int32_t MSW_API Services::loadLibrary(HostServices* services,
                                      const char* fileName,
                                      uintptr_t* libraryHandle) {
  Services* self = from(services);
  if (self == nullptr || fileName == nullptr || libraryHandle == nullptr) {
    return 0;
  }
  // The reader knows its container by its Windows name; that is the only
  // library this host hands out.
  if (!sameNameIgnoringCase(fileName, "qzolefio.dll")) return 0;
  SharedLibrary library =
      self->shared_ != nullptr && self->shared_->loaded()
          ? *self->shared_
          : SharedLibrary::open(self->containerPath_, nullptr);
  if (!library.loaded()) return 0;
  uintptr_t handle = self->nextLibrary_++;
  self->libraries_.emplace(handle, std::move(library));
  *libraryHandle = handle;
  return 1;
}

ContainerFillFn MSW_API Services::getEntry(HostServices* services,
                                           uintptr_t libraryHandle,
                                           int32_t ordinal) {
  Services* self = from(services);
  if (self == nullptr || ordinal != kContainerFillOrdinal) return nullptr;
  auto it = self->libraries_.find(libraryHandle);
  if (it == self->libraries_.end()) return nullptr;
  return containerFillEntry(it->second);
}

int32_t MSW_API Services::freeLibrary(HostServices* services,
                                      uintptr_t libraryHandle) {
  Services* self = from(services);
  if (self == nullptr) return 0;
  return self->libraries_.erase(libraryHandle) == 1 ? 1 : 0;
}

void* MSW_API Services::alloc(HostMemory* memory, uint32_t size) {
  Services* self = from(memory);
  if (self == nullptr) return nullptr;
  ++self->allocations_;
  if (self->failAt_ != 0 && self->allocations_ == self->failAt_) {
    return nullptr;
  }
  if (size > self->limit_ || self->liveBytes_ > self->limit_ - size) {
    return nullptr;
  }
  // A request for 0 bytes still gets a block of its own: the reader asks
  // for one for an empty table and would refuse the document on a null.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  self->blocks_.emplace(block, size);
  self->liveBytes_ += size;
  return block;
}

int32_t MSW_API Services::release(HostMemory* memory, void* block) {
  Services* self = from(memory);
  if (self == nullptr) return 0;
  if (block == nullptr) return 1;
  auto it = self->blocks_.find(block);
  if (it == self->blocks_.end()) {
    // Never ours, or freed twice: leave it alone rather than corrupt the
    // heap, and count it.
    ++self->badFrees_;
    return 0;
  }
  self->liveBytes_ -= it->second;
  std::free(block);
  self->blocks_.erase(it);
  return 1;
}

}  // namespace msw::host
