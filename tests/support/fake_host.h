// A host for tests: HostServices whose memory is counted and checked, optional
// library loading, and a callback that records what the reader registers.
//
//   FakeHost host;
//   ReaderContext* ctx = mswAllocateContext(host.cookie(), host.callback(),
//                                           &err, host.services(), 0);
//   ...
//   mswFreeContext(ctx);
//   EXPECT_TRUE(host.balanced()) << host.report();
//
// Blocks handed out are never given back to the system before the FakeHost
// dies, so a stale pointer can never alias a later block: a double free or a
// free of an unknown pointer is always seen. Every block carries a guard tail
// that is checked when it is freed; new blocks are filled with 0xA5 so that a
// reader relying on zeroed memory shows it, freed blocks with 0xDD.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "mswreader/abi.h"

namespace msw::test {

class FakeHost {
 public:
  // The handle value loadLibrary writes.
  static constexpr uintptr_t kLibraryHandle = 0x4C1B;
  // The value free returns unless setFreeResult says otherwise.
  static constexpr int32_t kDefaultFreeResult = 1;

  struct FontRegistration {
    std::array<uint8_t, MSW_LOGFONT_BYTES> record{};  // the LOGFONTA as passed
    std::string face{};  // the face name up to its NUL (at most 32 bytes read)
    int32_t id = 0;      // what the callback returned
  };

  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // ---- What the reader is given -------------------------------------------
  HostServices* services();
  HostMemory* memory();
  HostCallback callback() const;  // the callback trampoline
  HostCookie cookie();            // identifies this host to the trampoline

  // ---- Memory ---------------------------------------------------------------
  // The n-th allocation from now fails (1 = the next one); 0 cancels.
  void failAllocation(uint32_t n);
  // Every allocation from the n-th on fails (1 = all from now); 0 cancels.
  void failAllocationsFrom(uint32_t n);
  void setFreeResult(int32_t result);

  uint32_t allocations() const;  // alloc calls, failed ones included
  uint32_t failedAllocations() const;
  uint32_t frees() const;      // free calls with a non-null pointer
  uint32_t nullFrees() const;  // free calls with null
  size_t liveBlocks() const;   // allocated and not yet freed
  uint64_t liveBytes() const;
  // Sizes of the live blocks in allocation order.
  std::vector<uint32_t> liveSizes() const;
  // Sizes asked for by every alloc call, failed ones included.
  const std::vector<uint32_t>& allocationSizes() const;
  // True if `block` is a live block of this host (start address only).
  bool isLive(const void* block) const;

  // Misuse seen so far: "free of unknown pointer", "double free",
  // "guard overrun in block of N bytes", "getEntry with wrong handle",
  // "freeLibrary without library", "callback kind N", ...
  const std::vector<std::string>& errors() const;
  // No live block, no library loaded, no error.
  bool balanced() const;
  // A readable summary of live blocks, library state and errors, for
  // assertion messages.
  std::string report() const;

  // ---- Call log
  // ---------------------------------------------------------------
  // Host-visible calls in order: "alloc 128", "free", "free null",
  // "loadLibrary qzolefio.dll", "getEntry 26", "freeLibrary",
  // "callback 1 <face>", "callback 2". Failed allocations log as
  // "alloc 128 failed".
  const std::vector<std::string>& calls() const;
  void clearCalls();

  // ---- Library loading ------------------------------------------------------
  // Off by default: the loadLibrary, getEntry and freeLibrary slots are null
  // and the test places a ContainerIo in the context. With it on, getEntry
  // hands out `fill` for ordinal 26.
  void enableLibraryLoading(ContainerFillFn fill);
  void disableLibraryLoading();
  void failLoadLibrary(bool fail);  // loadLibrary returns 0
  void failGetEntry(bool fail);     // getEntry returns null
  bool libraryLoaded() const;       // loaded and not yet freed
  uint32_t loadLibraryCalls() const;
  uint32_t getEntryCalls() const;
  uint32_t freeLibraryCalls() const;
  const std::string& lastLibraryName() const;
  int32_t lastOrdinal() const;

  // ---- Callback -------------------------------------------------------------
  // Font ids to return, used before the default sequence 1, 2, 3, ...
  void queueFontIds(std::vector<int32_t> ids);
  const std::vector<FontRegistration>& fonts() const;
  // Every kind-2 record as passed (the last one is handlers()).
  uint32_t handlerRegistrations() const;
  const ObjectStreamHandlers& handlers() const;
  // Callback calls of any kind.
  uint32_t callbacks() const;

 private:
  struct Wrapped {
    HostServices services;  // first: the trampolines cast back from it
    FakeHost* owner;
  };
  struct Block {
    uint8_t* base = nullptr;  // malloc'ed: size bytes then the guard
    uint32_t size = 0;
    bool live = false;
  };

  static void* MSW_API allocThunk(HostMemory* memory, uint32_t size);
  static int32_t MSW_API freeThunk(HostMemory* memory, void* block);
  static int32_t MSW_API loadLibraryThunk(HostServices* services,
                                          const char* fileName,
                                          uintptr_t* libraryHandle);
  static ContainerFillFn MSW_API getEntryThunk(HostServices* services,
                                               uintptr_t libraryHandle,
                                               int32_t ordinal);
  static int32_t MSW_API freeLibraryThunk(HostServices* services,
                                          uintptr_t libraryHandle);
  static int32_t MSW_API callbackThunk(HostCookie cookie, int32_t kind,
                                       void* record);
  static FakeHost* fromMemory(HostMemory* memory);
  static FakeHost* fromServices(HostServices* services);

  void* doAlloc(uint32_t size);
  int32_t doFree(void* block);
  int32_t doCallback(HostCookie cookie, int32_t kind, void* record);
  bool guardIntact(const Block& block) const;

  Wrapped wrapped_{};
  std::deque<Block> blocks_;
  std::vector<uint32_t> allocationSizes_;
  uint32_t allocations_ = 0;
  uint32_t failedAllocations_ = 0;
  uint32_t frees_ = 0;
  uint32_t nullFrees_ = 0;
  uint32_t failAt_ = 0;    // absolute allocation number, 0 = none
  uint32_t failFrom_ = 0;  // absolute allocation number, 0 = none
  int32_t freeResult_ = kDefaultFreeResult;
  std::vector<std::string> errors_;
  std::vector<std::string> calls_;

  ContainerFillFn fill_ = nullptr;
  bool failLoadLibrary_ = false;
  bool failGetEntry_ = false;
  bool libraryLoaded_ = false;
  uint32_t loadLibraryCalls_ = 0;
  uint32_t getEntryCalls_ = 0;
  uint32_t freeLibraryCalls_ = 0;
  std::string lastLibraryName_;
  int32_t lastOrdinal_ = 0;

  std::deque<int32_t> fontIdQueue_;
  int32_t nextFontId_ = 1;
  std::vector<FontRegistration> fonts_;
  uint32_t handlerRegistrations_ = 0;
  ObjectStreamHandlers handlers_{};
  uint32_t callbacks_ = 0;
};

}  // namespace msw::test
