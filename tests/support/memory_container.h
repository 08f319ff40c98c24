// A container for tests: the 13-slot ContainerIo over named in-memory streams,
// with a call log and injected faults.
//
//   MemoryContainer box;
//   box.addStream("MN0", DocBuilder().text("ab\r").build());
//   box.fill(ctx->head.containerIo);        // or FakeHost library loading
//   box.watch(ctx);                          // log ioStateWord per call
//   mswInitDoc(ctx, 0, 0, box.source());
//
// Each handle, from open or duplicate, keeps its own selected stream and
// position, so the context's ioStateWord means nothing to the container
// unless stampIoState / requireIoState are switched on to imitate a library
// that keeps per-context state there.
//
// The table's functions find the container through the source given to open
// and through the handles, so one static table serves every container; the
// fill function (fillFunction()) can be handed to FakeHost library loading.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mswreader/abi.h"

namespace msw::test {

enum class ContainerOp {
  open,
  duplicate,
  openStream,
  seek,
  tell,
  read,
  close,
  closeDuplicate,
  closeStream,
  openObjectStream
};
const char* containerOpName(ContainerOp op);

// One logged call. Handles are named by number in the order they were made:
// 1 for the first open, 2 for the next open or duplicate, ...; 0 = no or an
// unknown handle.
struct ContainerCall {
  ContainerOp op = ContainerOp::open;
  uint32_t handle = 0;
  std::string name{};     // openStream, closeStream, openObjectStream
  int64_t a = 0;          // seek offset, read count, openObjectStream mode
  int64_t b = 0;          // seek origin
  int64_t result = 0;     // the value returned (open/duplicate: handle number)
  uintptr_t ioState = 0;  // the watched context's ioStateWord at the call
  bool injected = false;  // the result came from an injected fault

  // "open -> h1", "duplicate h1 -> h2", "openStream h1 MN0 -> 1",
  // "seek h1 256 0 -> 256", "tell h1 -> 3328", "read h1 3072 -> 3072",
  // "close h1", "closeDuplicate h2 -> 1", "closeStream h1 MN0 -> 1",
  // "openObjectStream h2 Obj 2 -> 120"; a fault adds " (injected)".
  std::string text() const;
};

class MemoryContainer {
 public:
  // The ioStateWord value stamped for handle number n.
  static constexpr uintptr_t kIoStateBase = 0x5EED0000;
  static uintptr_t ioStateFor(uint32_t handle) { return kIoStateBase + handle; }

  MemoryContainer();
  ~MemoryContainer();
  MemoryContainer(const MemoryContainer&) = delete;
  MemoryContainer& operator=(const MemoryContainer&) = delete;

  // ---- Content ----

  // Adds or replaces a stream of the root storage (names compare case-
  // insensitively). Safe while handles are open: a handle reads the stream's
  // bytes as they are at each read.
  void addStream(const std::string& name, std::vector<uint8_t> bytes);
  void removeStream(const std::string& name);
  bool hasStream(const std::string& name) const;
  // open() fails (returns null) while this is set.
  void refuseOpen(bool refuse);

  // ---- Wiring ----

  // Writes the 13 slots (9-11 null).
  void fill(ContainerIo& io) const;
  // A fill function for FakeHost::enableLibraryLoading.
  static ContainerFillFn fillFunction();
  // What to pass to mswInitDoc as the document source.
  const void* source() const;
  // Logs the context's ioStateWord at every call (null stops it).
  void watch(ReaderContext* ctx);
  // On openStream / openObjectStream success, write ioStateFor(handle) into
  // the watched context's ioStateWord.
  void stampIoState(bool on);
  // seek, tell, read and closeStream fail (-1 or 0, logged as injected) when
  // the watched ioStateWord is not ioStateFor(handle) of the handle used.
  // Implies stampIoState.
  void requireIoState(bool on);
  // open takes a small block from the HostMemory it is given and close gives
  // it back, like a real library: an unclosed document then shows as a live
  // block of the host. Off by default so allocation numbers in tests count
  // only the reader's.
  void allocateFromHost(bool on);

  // ---- Faults (counted from the moment they are set) ----

  // The n-th call of `op` from now fails (1 = the next one): open/duplicate
  // return null, openStream/closeDuplicate/closeStream/openObjectStream 0,
  // seek/tell/read -1, close has no result but the handle stays open.
  void failCall(ContainerOp op, uint32_t n);
  // Every call of `op` from the n-th on fails.
  void failCallsFrom(ContainerOp op, uint32_t n);
  // The n-th read from now delivers at most `bytes` bytes (and advances by
  // that many).
  void shortRead(uint32_t n, int32_t bytes);
  // The n-th seek from now moves to and returns the target plus `delta`.
  void wrongSeek(uint32_t n, int32_t delta);
  // The n-th tell from now reports the position plus `delta` (the position
  // itself stays).
  void wrongTell(uint32_t n, int32_t delta);
  void clearFaults();

  // ---- Observation ----

  const std::vector<ContainerCall>& calls() const;
  // ContainerCall::text() of every call, one per line ('\n' after each).
  std::string callsText() const;
  // Only the calls of one operation.
  std::vector<ContainerCall> callsOf(ContainerOp op) const;
  uint32_t count(ContainerOp op) const;
  void clearCalls();

  uint32_t openHandles() const;      // from open, not yet closed
  uint32_t openDuplicates() const;   // from duplicate, not yet closed
  uint32_t selectedStreams() const;  // live handles with a stream selected
  // Misuse: "call on closed handle h2", "close of duplicate h2",
  // "closeDuplicate of document h1", "unknown handle", "bad source", ...
  const std::vector<std::string>& errors() const;
  // No live handle and no error.
  bool balanced() const;

  // Handle number of a live ContainerHandle (0 if unknown), its selected
  // stream ("" if none) and position (-1 if none).
  uint32_t handleNumber(ContainerHandle handle) const;
  std::string selectedStream(ContainerHandle handle) const;
  int64_t position(ContainerHandle handle) const;

  struct Handle;  // internal; public so the table's functions can see it
  struct Fault;

 private:
  friend struct ContainerThunks;

  struct SourceTag {
    uint32_t magic;
    MemoryContainer* self;
  };

  Handle* newHandle(bool duplicate, HostMemory* memory);
  Handle* lookup(ContainerHandle handle, ContainerOp op);
  bool fault(ContainerOp op, uint32_t callNumber) const;
  uint32_t nextCall(ContainerOp op);
  void log(ContainerCall call);
  uintptr_t watchedIoState() const;
  const std::vector<uint8_t>* findStream(const std::string& name) const;
  void stamp(const Handle& handle);
  bool ioStateMatches(const Handle& handle);

  SourceTag tag_;
  std::map<std::string, std::vector<uint8_t>> streams_;  // key: lower case
  std::deque<std::unique_ptr<Handle>> handles_;
  std::vector<ContainerCall> calls_;
  std::vector<std::string> errors_;
  std::vector<Fault> faults_;
  uint32_t opCalls_[10] = {};
  ReaderContext* watched_ = nullptr;
  bool stamp_ = false;
  bool require_ = false;
  bool allocate_ = false;
  bool refuseOpen_ = false;
};

}  // namespace msw::test
