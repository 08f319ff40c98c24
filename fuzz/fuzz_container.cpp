// The compound-file library alone, through its 13-slot table. The input is
// the file. Every stream that a Works document may hold is selected and read
// whole, in pieces, from seeks and from a duplicate handle, and the answers
// must agree; the library's memory must balance after close, also when one
// of its allocations fails. The diagnostic and salvage entries must agree
// with the table.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_checks.h"
#include "mswreader/abi.h"

namespace {

using msw::fuzz::CountingMemory;

// Streams of a stream larger than this are checked on their first bytes.
constexpr int32_t kMaxChecked = 1 << 20;

const char* const kNames[] = {"MN0",
                              "mn0",
                              "MM",
                              "VuruzudObject1",
                              "VuruzudObject2",
                              "VuruzudObject12",
                              "",
                              "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                              "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};

struct Probe {
  ContainerIo io{};
  explicit Probe() { qzolefioFill(&io); }
};

// Reads [0, size) from the selected stream in pieces of the given widths.
std::vector<uint8_t> readInPieces(const ContainerIo& io, ContainerHandle h,
                                  int32_t size, uint32_t seed) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(size));
  static const int32_t kWidths[] = {1, 7, 64, 511, 512, 4096, 3072};
  MSW_FUZZ_CHECK(io.seek(h, 0, MSW_SEEK_SET) == 0, "seek to 0 failed");
  uint32_t i = seed;
  while (static_cast<int32_t>(out.size()) < size) {
    int32_t want = kWidths[i++ % 7];
    const int32_t left = size - static_cast<int32_t>(out.size());
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(want));
    const int32_t got = io.read(h, out.data() + at, want);
    MSW_FUZZ_CHECK(got == std::min(want, left),
                   "read of %d at %zu gave %d (%d left)", want, at, got, left);
    out.resize(at + static_cast<size_t>(got));
    MSW_FUZZ_CHECK(io.tell(h) == static_cast<int32_t>(out.size()),
                   "tell after read is %d, not %zu", io.tell(h), out.size());
  }
  return out;
}

void checkStream(const ContainerIo& io, ContainerHandle h, const char* name,
                 uint32_t seed) {
  MSW_FUZZ_CHECK(io.tell(h) == 0, "%s selected at %d", name, io.tell(h));
  const int32_t end = io.seek(h, 0, MSW_SEEK_END);
  MSW_FUZZ_CHECK(end >= 0, "seek to the end of %s failed", name);
  const int32_t size = std::min(end, kMaxChecked);

  std::vector<uint8_t> whole(static_cast<size_t>(size) + 1);
  MSW_FUZZ_CHECK(io.seek(h, 0, MSW_SEEK_SET) == 0, "seek to 0 failed");
  const int32_t got = io.read(h, whole.data(), size);
  MSW_FUZZ_CHECK(got == size, "read of %d bytes of %s gave %d", size, name,
                 got);
  whole.resize(static_cast<size_t>(size));
  if (end <= kMaxChecked) {
    uint8_t extra = 0;
    MSW_FUZZ_CHECK(io.read(h, &extra, 1) == 0, "read past the end of %s", name);
  }
  MSW_FUZZ_CHECK(readInPieces(io, h, size, seed) == whole,
                 "%s read in pieces differs", name);

  // Seeks by every origin land where they say, and a read there agrees.
  const int32_t points[] = {0, size / 2, size - 1, size, size + 100};
  for (int32_t at : points) {
    if (at < 0) continue;
    MSW_FUZZ_CHECK(io.seek(h, at, MSW_SEEK_SET) == at, "seek to %d", at);
    MSW_FUZZ_CHECK(io.tell(h) == at, "tell after seek to %d", at);
    uint8_t b[16];
    const int32_t n = io.read(h, b, sizeof b);
    const int32_t expect = std::clamp<int32_t>(size - at, 0, 16);
    if (end <= kMaxChecked) {
      MSW_FUZZ_CHECK(n == expect, "read of 16 at %d gave %d", at, n);
      MSW_FUZZ_CHECK(n <= 0 || std::memcmp(b, whole.data() + at, n) == 0,
                     "bytes at %d differ", at);
    }
  }
  MSW_FUZZ_CHECK(io.seek(h, 5, MSW_SEEK_SET) == 5, "seek to 5");
  MSW_FUZZ_CHECK(io.seek(h, -2, MSW_SEEK_CUR) == 3, "seek back by 2");
  MSW_FUZZ_CHECK(io.seek(h, -10, MSW_SEEK_CUR) == -1, "seek before 0");
  MSW_FUZZ_CHECK(io.seek(h, -1, MSW_SEEK_SET) == -1, "seek to -1");
  MSW_FUZZ_CHECK(io.seek(h, 0, 3) == -1, "origin 3 accepted");
  MSW_FUZZ_CHECK(io.seek(h, -end, MSW_SEEK_END) == 0, "seek end - size");
}

void session(const ContainerIo& io, CountingMemory& mem,
             const ContainerSource& source, bool failing, uint32_t seed) {
  ContainerHandle h = io.open(&source, mem.memory());
  if (h == nullptr) {
    MSW_FUZZ_CHECK(mem.live() == 0, "refused open left %zu blocks", mem.live());
    return;
  }
  ContainerHandle dup = io.duplicate(h);
  MSW_FUZZ_CHECK(failing || dup != nullptr, "duplicate failed");
  if (dup != nullptr) {
    MSW_FUZZ_CHECK(io.tell(dup) == -1, "duplicate has a stream selected");
  }
  for (const char* name : kNames) {
    if (io.openStream(h, name) == 0) continue;
    checkStream(io, h, name, seed);
    if (dup == nullptr) continue;
    const int32_t size = io.openObjectStream(dup, name, 2);
    if (size > 0) {
      const int32_t end = io.seek(h, 0, MSW_SEEK_END);
      MSW_FUZZ_CHECK(size == end, "%s: object size %d, stream end %d", name,
                     size, end);
      uint8_t a[64];
      uint8_t b[64];
      io.seek(h, 0, MSW_SEEK_SET);
      const int32_t na = io.read(h, a, sizeof a);
      const int32_t nb = io.read(dup, b, sizeof b);
      MSW_FUZZ_CHECK(na == nb && (na <= 0 || std::memcmp(a, b, na) == 0),
                     "%s differs on the duplicate", name);
      MSW_FUZZ_CHECK(io.closeStream(dup, name) != 0, "closeStream on dup");
      MSW_FUZZ_CHECK(io.tell(dup) == -1, "dup keeps a stream after close");
    } else {
      // Only an empty stream (or a failed allocation) refuses to open.
      const int32_t end = io.seek(h, 0, MSW_SEEK_END);
      MSW_FUZZ_CHECK(failing || end == 0, "%s of %d bytes does not open", name,
                     end);
    }
  }
  if (io.openStream(h, "MN0") != 0) {
    MSW_FUZZ_CHECK(io.closeStream(h, "MM") == 0 && io.tell(h) == 0,
                   "closeStream of another name");
    io.closeStream(h, "MN0");
    MSW_FUZZ_CHECK(io.tell(h) == -1, "stream still selected after close");
    uint8_t b = 0;
    MSW_FUZZ_CHECK(io.read(h, &b, 1) == -1, "read without a stream");
  }
  MSW_FUZZ_CHECK(io.closeDuplicate(h) == 0, "closeDuplicate of the document");
  // Every other input leaves the duplicate to close, which must take it too.
  if (dup != nullptr && (seed & 1) != 0) {
    MSW_FUZZ_CHECK(io.closeDuplicate(dup) != 0, "closeDuplicate failed");
  }
  io.close(h);
  MSW_FUZZ_CHECK(mem.live() == 0, "close left %zu blocks", mem.live());
  MSW_FUZZ_CHECK(mem.badFrees() == 0, "bad frees");
}

// The diagnostic entry agrees with the table on whether the file and "MN0"
// open, gives a known code with a phrase, and keeps no memory.
void checkDiagnosis(const ContainerIo& io, const ContainerSource& source) {
  CountingMemory mem;
  ContainerHandle h = io.open(&source, mem.memory());
  const bool opens = h != nullptr;
  const bool streamOpens = opens && io.openStream(h, "MN0") != 0;
  io.close(h);
  for (const char* stream : {static_cast<const char*>(nullptr), "MN0"}) {
    char reason[64];
    std::memset(reason, 'x', sizeof reason);
    const int32_t code =
        qzolefioDiagnose(&source, mem.memory(), stream, reason, sizeof reason);
    const bool ok = stream == nullptr ? opens : streamOpens;
    MSW_FUZZ_CHECK((code == MSW_CONTAINER_OK) == ok,
                   "diagnosis %d for %s, which %s", code,
                   stream == nullptr ? "the file" : stream,
                   ok ? "opens" : "does not open");
    MSW_FUZZ_CHECK(code >= MSW_CONTAINER_OK && code <= MSW_CONTAINER_NO_MEMORY,
                   "diagnosis %d is no known code", code);
    MSW_FUZZ_CHECK(
        std::memchr(reason, 0, sizeof reason) != nullptr && reason[0] != 0,
        "diagnosis %d without a phrase", code);
  }
  MSW_FUZZ_CHECK(mem.live() == 0, "diagnosis left %zu blocks", mem.live());
}

// The salvage entry gives a stream that the table opens whole, byte for byte;
// of any stream no more than its stated size, with a phrase; and it keeps no
// memory but the bytes it hands over, also when an allocation fails.
void checkSalvage(const ContainerIo& io, const ContainerSource& source,
                  uint32_t seed) {
  CountingMemory mem;
  std::vector<uint8_t> whole;
  bool opens = false;
  ContainerHandle h = io.open(&source, mem.memory());
  if (h != nullptr && io.openStream(h, "MN0") != 0) {
    const int32_t end = io.seek(h, 0, MSW_SEEK_END);
    if (end >= 0 && end <= kMaxChecked) {
      opens = true;
      whole = readInPieces(io, h, end, seed);
    }
  }
  io.close(h);
  uint32_t allocations = 1;
  for (int pass = 0; pass < 2; ++pass) {
    CountingMemory own;
    if (pass == 1) own.failAt(1 + seed % allocations);
    ContainerSalvage got;
    const int32_t code =
        qzolefioSalvageStream(&source, own.memory(), "MN0", &got);
    MSW_FUZZ_CHECK(code >= MSW_CONTAINER_OK && code <= MSW_CONTAINER_NO_MEMORY,
                   "salvage %d is no known code", code);
    MSW_FUZZ_CHECK(got.recovered <= got.stated, "salvaged %u of %u bytes",
                   got.recovered, got.stated);
    MSW_FUZZ_CHECK((got.data == nullptr) == (got.recovered == 0),
                   "salvaged %u bytes without data or the reverse",
                   got.recovered);
    MSW_FUZZ_CHECK(std::memchr(got.reason, 0, sizeof got.reason) != nullptr &&
                       got.reason[0] != 0,
                   "salvage %d without a phrase", code);
    if (pass == 0 && opens) {
      MSW_FUZZ_CHECK(
          code == MSW_CONTAINER_OK && got.recovered == whole.size() &&
              (whole.empty() ||
               std::memcmp(got.data, whole.data(), whole.size()) == 0),
          "salvage %d of a stream that opens: %u of %zu bytes", code,
          got.recovered, whole.size());
    }
    MSW_FUZZ_CHECK(own.live() == (got.data != nullptr ? 1u : 0u),
                   "salvage left %zu blocks", own.live());
    own.memory()->free(own.memory(), got.data);
    allocations = std::max<uint32_t>(own.allocations(), 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Probe probe;
  if (size > 0x7FFFFFFF) return 0;
  const ContainerSource source{MSW_SOURCE_MEMORY, nullptr, data,
                               static_cast<uint32_t>(size)};
  uint32_t seed = 0;
  for (size_t i = 0; i < size; i += 97) seed = seed * 31 + data[i];

  CountingMemory mem;
  session(probe.io, mem, source, false, seed);
  // Again with one of the allocations that a full session made failing.
  if (mem.allocations() > 0) {
    CountingMemory failing;
    failing.failAt(1 + seed % mem.allocations());
    session(probe.io, failing, source, true, seed);
  }
  checkDiagnosis(probe.io, source);
  checkSalvage(probe.io, source, seed);
  return 0;
}
