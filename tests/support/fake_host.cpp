/*
 * Plays the host side of the reader's C interface in tests. The function tables hold static
 * thunks; each finds its FakeHost from the table pointer it is given, or from the cookie for the
 * callback, and then works on that object's counters, call log and error list. Memory requests end
 * in doAlloc and doFree, which keep blocks in blocks_ until destruction. Misuse is noted in
 * errors_, which balanced() reads together with the live blocks and the library flag. The pointers
 * handed out lead into the FakeHost itself, so it must outlive and stay in place for the code
 * using them.
 */
#include "support/fake_host.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <type_traits>

namespace msw::test {
namespace {

constexpr size_t kGuardBytes = 16;
constexpr uint8_t kGuardByte = 0xFD;
constexpr uint8_t kFreshByte = 0xA5;
constexpr uint8_t kFreedByte = 0xDD;

}  // namespace

FakeHost::FakeHost() {
  wrapped_.owner = this;
  wrapped_.services.memory.alloc = &FakeHost::allocThunk;
  wrapped_.services.memory.free = &FakeHost::freeThunk;
}

FakeHost::~FakeHost() {
  // Dead blocks are released here too, because doFree only marks them and keeps their memory.
  for (Block& block : blocks_) std::free(block.base);
}

HostServices* FakeHost::services() { return &wrapped_.services; }
HostMemory* FakeHost::memory() { return &wrapped_.services.memory; }
HostCallback FakeHost::callback() const { return &FakeHost::callbackThunk; }
HostCookie FakeHost::cookie() { return this; }

// The cast holds only for the pointer that services() returns. A copied HostServices has no owner
// behind it.
FakeHost* FakeHost::fromServices(HostServices* services) {
  static_assert(std::is_standard_layout_v<Wrapped>);
  static_assert(offsetof(Wrapped, services) == 0);
  return reinterpret_cast<Wrapped*>(services)->owner;
}

// Steps back from the memory member to the HostServices around it, so it needs the very member
// inside wrapped_, not a copy.
FakeHost* FakeHost::fromMemory(HostMemory* memory) {
  auto* bytes = reinterpret_cast<uint8_t*>(memory);
  return fromServices(
      reinterpret_cast<HostServices*>(bytes - offsetof(HostServices, memory)));
}

// ---- Memory ---------------------------------------------------------------

void FakeHost::failAllocation(uint32_t n) {
  // Stored as an absolute number: after 5 allocations, n = 2 gives 7, the second request from now.
  // A later call replaces the earlier target.
  failAt_ = n == 0 ? 0 : allocations_ + n;
}
void FakeHost::failAllocationsFrom(uint32_t n) {
  failFrom_ = n == 0 ? 0 : allocations_ + n;
}
void FakeHost::setFreeResult(int32_t result) { freeResult_ = result; }

void* MSW_API FakeHost::allocThunk(HostMemory* memory, uint32_t size) {
  return fromMemory(memory)->doAlloc(size);
}
int32_t MSW_API FakeHost::freeThunk(HostMemory* memory, void* block) {
  return fromMemory(memory)->doFree(block);
}

void* FakeHost::doAlloc(uint32_t size) {
  // Counted before the failure test, so numbers start at 1 and failed requests use one up as well.
  ++allocations_;
  allocationSizes_.push_back(size);
  // failFrom_ needs its zero test because any count is >= 0, while failAt_ at 0 simply matches no
  // count.
  if (allocations_ == failAt_ ||
      (failFrom_ != 0 && allocations_ >= failFrom_)) {
    ++failedAllocations_;
    calls_.push_back("alloc " + std::to_string(size) + " failed");
    return nullptr;
  }
  calls_.push_back("alloc " + std::to_string(size));
  // A zero-byte request still gets a block of its own address.
  auto* base = static_cast<uint8_t*>(std::malloc(size + kGuardBytes));
  // Unlike a planned failure, a real shortage goes into errors_, so balanced() turns false and the
  // two cannot be confused.
  if (base == nullptr) {
    ++failedAllocations_;
    errors_.push_back("system out of memory for " + std::to_string(size));
    return nullptr;
  }
  std::memset(base, kFreshByte, size);
  // The guard starts right behind the requested size, with no rounding: for 10 bytes it covers
  // offsets 10 to 25, so even a one-byte overrun is seen.
  std::memset(base + size, kGuardByte, kGuardBytes);
  blocks_.push_back(Block{base, size, true});
  return base;
}

bool FakeHost::guardIntact(const Block& block) const {
  for (size_t i = 0; i < kGuardBytes; ++i) {
    if (block.base[block.size + i] != kGuardByte) return false;
  }
  return true;
}

int32_t FakeHost::doFree(void* pointer) {
  if (pointer == nullptr) {
    ++nullFrees_;
    calls_.push_back("free null");
    return freeResult_;
  }
  // Counted before the lookup, so double frees and unknown pointers are included.
  ++frees_;
  calls_.push_back("free");
  // Only start addresses match; a pointer into the middle of a block ends up as unknown.
  for (Block& block : blocks_) {
    if (block.base != pointer) continue;
    if (!block.live) {
      errors_.push_back("double free of block of " +
                        std::to_string(block.size) + " bytes");
      return freeResult_;
    }
    if (!guardIntact(block)) {
      errors_.push_back("guard overrun in block of " +
                        std::to_string(block.size) + " bytes");
    }
    // A block with a damaged guard is still retired, so the overrun is reported once and not also
    // as a leak.
    block.live = false;
    std::memset(block.base, kFreedByte, block.size);
    return freeResult_;
  }
  errors_.push_back("free of unknown pointer");
  return freeResult_;
}

uint32_t FakeHost::allocations() const { return allocations_; }
uint32_t FakeHost::failedAllocations() const { return failedAllocations_; }
uint32_t FakeHost::frees() const { return frees_; }
uint32_t FakeHost::nullFrees() const { return nullFrees_; }

size_t FakeHost::liveBlocks() const {
  size_t live = 0;
  for (const Block& block : blocks_) live += block.live ? 1 : 0;
  return live;
}

uint64_t FakeHost::liveBytes() const {
  uint64_t bytes = 0;
  for (const Block& block : blocks_) bytes += block.live ? block.size : 0;
  return bytes;
}

std::vector<uint32_t> FakeHost::liveSizes() const {
  std::vector<uint32_t> sizes;
  for (const Block& block : blocks_) {
    if (block.live) sizes.push_back(block.size);
  }
  return sizes;
}

const std::vector<uint32_t>& FakeHost::allocationSizes() const {
  return allocationSizes_;
}

bool FakeHost::isLive(const void* pointer) const {
  for (const Block& block : blocks_) {
    if (block.live && block.base == pointer) return true;
  }
  return false;
}

const std::vector<std::string>& FakeHost::errors() const { return errors_; }

// Planned allocation failures and null frees add no error, so they do not unbalance a host.
bool FakeHost::balanced() const {
  return liveBlocks() == 0 && !libraryLoaded_ && errors_.empty();
}

// Guards of live blocks are checked at this moment, so an overrun shows before the block is freed.
std::string FakeHost::report() const {
  std::ostringstream out;
  out << "live blocks:";
  for (const Block& block : blocks_) {
    if (block.live) {
      out << ' ' << block.size << (guardIntact(block) ? "" : "(overrun)");
    }
  }
  out << "; library " << (libraryLoaded_ ? "loaded" : "not loaded");
  out << "; errors:";
  for (const std::string& error : errors_) out << " [" << error << ']';
  out << "; calls:";
  for (const std::string& call : calls_) out << " [" << call << ']';
  return out.str();
}

const std::vector<std::string>& FakeHost::calls() const { return calls_; }
void FakeHost::clearCalls() { calls_.clear(); }

// ---- Library loading ------------------------------------------------------

void FakeHost::enableLibraryLoading(ContainerFillFn fill) {
  fill_ = fill;
  wrapped_.services.loadLibrary = &FakeHost::loadLibraryThunk;
  wrapped_.services.getEntry = &FakeHost::getEntryThunk;
  wrapped_.services.freeLibrary = &FakeHost::freeLibraryThunk;
}

// libraryLoaded_ is left alone, so a library loaded earlier still counts against balanced().
void FakeHost::disableLibraryLoading() {
  fill_ = nullptr;
  wrapped_.services.loadLibrary = nullptr;
  wrapped_.services.getEntry = nullptr;
  wrapped_.services.freeLibrary = nullptr;
}

void FakeHost::failLoadLibrary(bool fail) { failLoadLibrary_ = fail; }
void FakeHost::failGetEntry(bool fail) { failGetEntry_ = fail; }
bool FakeHost::libraryLoaded() const { return libraryLoaded_; }
uint32_t FakeHost::loadLibraryCalls() const { return loadLibraryCalls_; }
uint32_t FakeHost::getEntryCalls() const { return getEntryCalls_; }
uint32_t FakeHost::freeLibraryCalls() const { return freeLibraryCalls_; }
const std::string& FakeHost::lastLibraryName() const {
  return lastLibraryName_;
}
int32_t FakeHost::lastOrdinal() const { return lastOrdinal_; }

int32_t MSW_API FakeHost::loadLibraryThunk(HostServices* services,
                                           const char* fileName,
                                           uintptr_t* libraryHandle) {
  FakeHost& self = *fromServices(services);
  ++self.loadLibraryCalls_;
  // A std::string must not be built from null, hence the substitute text.
  self.lastLibraryName_ = fileName == nullptr ? "(null)" : fileName;
  self.calls_.push_back("loadLibrary " + self.lastLibraryName_);
  if (self.failLoadLibrary_) return 0;
  // The second load still succeeds with the same handle. The state is a flag, not a count, so one
  // freeLibrary clears it.
  if (self.libraryLoaded_) self.errors_.push_back("library loaded twice");
  if (libraryHandle == nullptr) {
    self.errors_.push_back("loadLibrary without a handle address");
    return 0;
  }
  *libraryHandle = kLibraryHandle;
  self.libraryLoaded_ = true;
  return 1;
}

ContainerFillFn MSW_API FakeHost::getEntryThunk(HostServices* services,
                                                uintptr_t libraryHandle,
                                                int32_t ordinal) {
  FakeHost& self = *fromServices(services);
  ++self.getEntryCalls_;
  self.lastOrdinal_ = ordinal;
  self.calls_.push_back("getEntry " + std::to_string(ordinal));
  // The handle value is the same for every load, so the flag is what exposes use after
  // freeLibrary.
  if (libraryHandle != kLibraryHandle || !self.libraryLoaded_) {
    self.errors_.push_back("getEntry with wrong handle");
    return nullptr;
  }
  // Another ordinal gets null without an error; lastOrdinal() shows what was asked for.
  if (self.failGetEntry_ || ordinal != 26) return nullptr;
  return self.fill_;
}

int32_t MSW_API FakeHost::freeLibraryThunk(HostServices* services,
                                           uintptr_t libraryHandle) {
  FakeHost& self = *fromServices(services);
  ++self.freeLibraryCalls_;
  self.calls_.push_back("freeLibrary");
  if (!self.libraryLoaded_ || libraryHandle != kLibraryHandle) {
    self.errors_.push_back("freeLibrary without library");
    return 0;
  }
  self.libraryLoaded_ = false;
  return 1;
}

// ---- Callback -------------------------------------------------------------

void FakeHost::queueFontIds(std::vector<int32_t> ids) {
  for (int32_t id : ids) fontIdQueue_.push_back(id);
}
const std::vector<FakeHost::FontRegistration>& FakeHost::fonts() const {
  return fonts_;
}
uint32_t FakeHost::handlerRegistrations() const {
  return handlerRegistrations_;
}
const ObjectStreamHandlers& FakeHost::handlers() const { return handlers_; }
uint32_t FakeHost::callbacks() const { return callbacks_; }

int32_t MSW_API FakeHost::callbackThunk(HostCookie cookie, int32_t kind,
                                        void* record) {
  // The cookie is all a callback has; a wrong one cannot be reported to
  // anybody, so it ends the test.
  if (cookie == nullptr) std::abort();
  return static_cast<FakeHost*>(cookie)->doCallback(cookie, kind, record);
}

// Returns the font id for a font record and 0 otherwise. The cookie is unnamed because
// callbackThunk has already turned it into this object.
int32_t FakeHost::doCallback(HostCookie, int32_t kind, void* record) {
  ++callbacks_;
  if (record == nullptr) {
    calls_.push_back("callback " + std::to_string(kind));
    errors_.push_back("callback without record");
    return 0;
  }
  if (kind == MSW_CALLBACK_FONT) {
    FontRegistration font;
    // Copies the full fixed length whatever the face name's length, so the caller's record must be
    // that large.
    std::memcpy(font.record.data(), record, MSW_LOGFONT_BYTES);
    const uint8_t* face = font.record.data() + MSW_LOGFONT_FACE_OFFSET;
    size_t n = 0;
    while (n < MSW_LOGFONT_FACE_BYTES && face[n] != 0) ++n;
    // The name then takes the whole field, and the font is registered all the same.
    if (n == MSW_LOGFONT_FACE_BYTES) {
      errors_.push_back("face name without NUL");
    }
    font.face.assign(reinterpret_cast<const char*>(face), n);
    // Queued ids do not advance nextFontId_: with 7 queued on a new host, three fonts get 7, 1 and
    // 2.
    if (!fontIdQueue_.empty()) {
      font.id = fontIdQueue_.front();
      fontIdQueue_.pop_front();
    } else {
      font.id = nextFontId_++;
    }
    calls_.push_back("callback 1 " + font.face);
    fonts_.push_back(font);
    return font.id;
  }
  if (kind == MSW_CALLBACK_OBJECT_HANDLERS) {
    // Copied by value, so the record need not outlive the call; a later registration overwrites
    // this one.
    std::memcpy(&handlers_, record, sizeof handlers_);
    ++handlerRegistrations_;
    calls_.push_back("callback 2");
    return 0;
  }
  calls_.push_back("callback " + std::to_string(kind));
  errors_.push_back("callback kind " + std::to_string(kind));
  return 0;
}

}  // namespace msw::test
