// Loads the built DLLs the way a Windows host does (LoadLibrary, entries by
// ordinal) and drives them through a small counting host, so a wrong export
// table, a decorated name or a calling-convention mismatch shows up under the
// real loader. Prints one line per failed check; exit 0 when all held.
//
//   dll_smoke.exe            the plug-in, then the container library and the
//                            whole load chain when qzolefio.dll is beside it
//   dll_smoke.exe --container  the same, but a missing qzolefio.dll fails
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mswreader/abi.h"

// The contract's offset assertions apply to this build only when pointers are
// 32 bits wide; here they must have been compiled.
static_assert(UINTPTR_MAX == 0xFFFFFFFFu && sizeof(void*) == 4,
              "the Windows build is the 32-bit layout");

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::printf("dll_smoke: FAIL: %s\n", what);
    ++failures;
  }
}

// GetProcAddress gives a generic pointer; copying the bits avoids a cast
// between unrelated function types.
template <typename Fn>
Fn procAs(FARPROC proc) {
  Fn fn = nullptr;
  static_assert(sizeof(fn) == sizeof(proc));
  std::memcpy(&fn, &proc, sizeof(fn));
  return fn;
}

FARPROC byOrdinal(HMODULE module, int ordinal) {
  return GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

// ---- A counting host ------------------------------------------------------

struct Counts {
  int allocs = 0;
  int failedAllocs = 0;
  int frees = 0;
  int nonNullFrees = 0;
  int loads = 0;
  int entries = 0;
  int lastOrdinal = 0;
  int libraryFrees = 0;
  bool failAlloc = false;
};

// The host's own first word of HostServices points at its counters.
Counts& countsOf(HostServices* services) {
  return *reinterpret_cast<Counts*>(services->hostWords0[0]);
}
Counts& countsOf(HostMemory* memory) {
  return *reinterpret_cast<Counts*>(memory->hostData);
}

void* MSW_API hostAlloc(HostMemory* memory, uint32_t size) {
  Counts& c = countsOf(memory);
  ++c.allocs;
  if (c.failAlloc) {
    ++c.failedAllocs;
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}

constexpr int32_t kFreeResult = 0x51;

int32_t MSW_API hostFree(HostMemory* memory, void* block) {
  Counts& c = countsOf(memory);
  ++c.frees;
  if (block != nullptr) ++c.nonNullFrees;
  std::free(block);
  return kFreeResult;
}

int32_t MSW_API hostLoadLibrary(HostServices* services, const char* fileName,
                                uintptr_t* libraryHandle) {
  ++countsOf(services).loads;
  HMODULE module = LoadLibraryA(fileName);
  if (module == nullptr) return 0;
  *libraryHandle = reinterpret_cast<uintptr_t>(module);
  return 1;
}

ContainerFillFn MSW_API hostGetEntry(HostServices* services,
                                     uintptr_t libraryHandle, int32_t ordinal) {
  Counts& c = countsOf(services);
  ++c.entries;
  c.lastOrdinal = ordinal;
  return procAs<ContainerFillFn>(
      byOrdinal(reinterpret_cast<HMODULE>(libraryHandle), ordinal));
}

int32_t MSW_API hostFreeLibrary(HostServices* services,
                                uintptr_t libraryHandle) {
  ++countsOf(services).libraryFrees;
  return FreeLibrary(reinterpret_cast<HMODULE>(libraryHandle)) ? 1 : 0;
}

int32_t MSW_API hostCallback(HostCookie, int32_t, void*) { return 1; }

HostServices makeServices(Counts* counts) {
  HostServices services{};
  services.hostWords0[0] = reinterpret_cast<uintptr_t>(counts);
  services.loadLibrary = hostLoadLibrary;
  services.getEntry = hostGetEntry;
  services.freeLibrary = hostFreeLibrary;
  services.memory.hostData = reinterpret_cast<uintptr_t>(counts);
  services.memory.alloc = hostAlloc;
  services.memory.free = hostFree;
  return services;
}

// ---- The plug-in ----------------------------------------------------------

struct Export {
  int ordinal;
  const char* name;
};
constexpr Export kExports[] = {
    {26, "mswGetReaderInterface"}, {27, "mswAllocateContext"},
    {28, "mswCloseStream"},        {29, "mswFillBuffer"},
    {30, "mswFreeContext"},        {31, "mswInitDoc"},
    {32, "mswOpenStream"},
};

// Each ordinal resolves, to the same code as its undecorated name, and no
// decorated stdcall name leaked out beside it.
void checkExports(HMODULE reader) {
  for (const Export& e : kExports) {
    char what[96];
    FARPROC ord = byOrdinal(reader, e.ordinal);
    std::snprintf(what, sizeof what, "ordinal %d resolves", e.ordinal);
    check(ord != nullptr, what);
    std::snprintf(what, sizeof what, "ordinal %d is %s", e.ordinal, e.name);
    check(ord == GetProcAddress(reader, e.name), what);
    // Both spellings of a stdcall name: "_name@N" and "name@N".
    for (int bytes = 0; bytes <= 32; bytes += 4) {
      char full[80];
      std::snprintf(full, sizeof full, "_%s@%d", e.name, bytes);
      for (const char* decorated : {full, full + 1}) {
        std::snprintf(what, sizeof what, "no export named %s", decorated);
        check(GetProcAddress(reader, decorated) == nullptr, what);
      }
    }
  }
  check(byOrdinal(reader, 25) == nullptr, "nothing below ordinal 26");
  check(byOrdinal(reader, 33) == nullptr, "nothing above ordinal 32");
}

ReaderEntryTable entryTable(HMODULE reader) {
  auto get = procAs<MswGetReaderInterfaceFn>(byOrdinal(reader, 26));
  ReaderEntryTable table;
  std::memset(&table, 0xEE, sizeof table);
  table.slot4 = 0x44444444u;
  table.slot5 = 0x55555555u;
  if (get == nullptr) return table;
  check(get(&table) == &table, "mswGetReaderInterface returns its table");
  check(table.slot4 == 0x44444444u && table.slot5 == 0x55555555u,
        "slots 4 and 5 keep the host's values");
  check(table.allocateContext ==
            procAs<MswAllocateContextFn>(byOrdinal(reader, 27)),
        "slot 0 is ordinal 27");
  check(table.freeContext == procAs<MswFreeContextFn>(byOrdinal(reader, 30)),
        "slot 1 is ordinal 30");
  check(table.initDoc == procAs<MswInitDocFn>(byOrdinal(reader, 31)),
        "slot 2 is ordinal 31");
  check(table.fillBuffer == procAs<MswFillBufferFn>(byOrdinal(reader, 29)),
        "slot 3 is ordinal 29");
  check(table.openStream == procAs<MswOpenStreamFn>(byOrdinal(reader, 32)),
        "slot 6 is ordinal 32");
  check(table.closeStream == procAs<MswCloseStreamFn>(byOrdinal(reader, 28)),
        "slot 7 is ordinal 28");
  return table;
}

// A context without a document: one block out, five null frees and the
// context back, and nothing asked of library loading.
void checkContextLifetime(const ReaderEntryTable& table) {
  Counts counts;
  HostServices services = makeServices(&counts);
  int cookie = 0;
  int32_t err = -1;
  ReaderContext* ctx =
      table.allocateContext(&cookie, hostCallback, &err, &services, 0);
  check(ctx != nullptr, "context allocated");
  check(err == 0, "errOut is 0 after allocation");
  if (ctx == nullptr) return;
  const auto* head = reinterpret_cast<const ReaderContextHead*>(ctx);
  check(head->services == &services && head->hostCookie == &cookie &&
            head->hostCallback == hostCallback,
        "context keeps services, cookie and callback");
  check(head->ioStateWord == 0 && head->documentHandle == nullptr &&
            head->libraryHandle == 0,
        "context starts zeroed");
  check(table.freeContext(ctx) == kFreeResult,
        "mswFreeContext returns the host's free result");
  check(counts.allocs == 1 && counts.frees == 6 && counts.nonNullFrees == 1,
        "free releases exactly the context, after five null frees");
  check(counts.loads == 0 && counts.libraryFrees == 0,
        "no library calls without a document");

  Counts failing;
  failing.failAlloc = true;
  HostServices refusing = makeServices(&failing);
  err = -1;
  check(table.allocateContext(&cookie, hostCallback, &err, &refusing, 0) ==
            nullptr,
        "failed allocation gives a null context");
  check(err == 0, "errOut is 0 after a failed allocation");
}

// ---- The container library and the whole chain ----------------------------

// True when the table came out whole, so the reader can be run on it.
bool checkContainer(HMODULE container) {
  FARPROC ord = byOrdinal(container, 26);
  check(ord != nullptr, "qzolefio ordinal 26 resolves");
  check(ord == GetProcAddress(container, "qzolefioFill"),
        "qzolefio ordinal 26 is qzolefioFill");
  // The diagnosis, salvage and directory-time exports beside it.
  const char* const kBeside[] = {"qzolefioDiagnose", "qzolefioSalvageStream",
                                 "qzolefioEntryTimes"};
  for (int k = 0; k < 3; ++k) {
    check(byOrdinal(container, 27 + k) != nullptr &&
              byOrdinal(container, 27 + k) ==
                  GetProcAddress(container, kBeside[k]),
          kBeside[k]);
  }
  auto fill = procAs<ContainerFillFn>(ord);
  if (fill == nullptr) return false;
  ContainerIo io{};
  fill(&io);
  const bool whole = io.open && io.duplicate && io.openStream && io.seek &&
                     io.tell && io.read && io.close && io.closeDuplicate &&
                     io.closeStream && io.openObjectStream;
  check(whole, "qzolefioFill writes slots 0-8 and 12");
  if (!whole) return false;

  Counts counts;
  HostServices services = makeServices(&counts);
  static const char kNotCompound[] = "not a compound file, just bytes";
  ContainerSource source{MSW_SOURCE_MEMORY, nullptr, kNotCompound,
                         sizeof kNotCompound};
  check(io.open(&source, &services.memory) == nullptr,
        "open refuses bytes that are no compound file");
  check(counts.allocs - counts.failedAllocs == counts.nonNullFrees,
        "a refused open frees what it took");
  return true;
}

// The reader asks the host to load qzolefio.dll and takes its ordinal 26; a
// source that is no compound file is then refused, and freeing the context
// releases the library and every block.
void checkLoadChain(const ReaderEntryTable& table) {
  Counts counts;
  HostServices services = makeServices(&counts);
  int32_t err = -1;
  ReaderContext* ctx =
      table.allocateContext(nullptr, hostCallback, &err, &services, 0);
  if (ctx == nullptr) {
    check(false, "context for the load chain");
    return;
  }
  static const char kNotCompound[] = "not a compound file, just bytes";
  ContainerSource source{MSW_SOURCE_MEMORY, nullptr, kNotCompound,
                         sizeof kNotCompound};
  check(table.initDoc(ctx, 0, 0, &source) == 0,
        "mswInitDoc refuses a source that is no compound file");
  check(counts.loads == 1, "mswInitDoc loads the container library once");
  check(counts.entries == 1 && counts.lastOrdinal == 26,
        "mswInitDoc takes the container's ordinal 26");
  const auto* head = reinterpret_cast<const ReaderContextHead*>(ctx);
  check(head->libraryHandle != 0 && head->containerIo.open != nullptr,
        "the library handle and the filled table stay in the context");
  check(table.freeContext(ctx) == kFreeResult, "mswFreeContext result");
  check(counts.libraryFrees == 1, "mswFreeContext releases the library once");
  check(counts.allocs - counts.failedAllocs == counts.nonNullFrees,
        "every block taken is freed");
}

}  // namespace

int main(int argc, char** argv) {
  bool needContainer = argc > 1 && std::strcmp(argv[1], "--container") == 0;
  HMODULE reader = LoadLibraryA("mswreader.dll");
  check(reader != nullptr, "LoadLibrary mswreader.dll");
  if (reader == nullptr) return 1;
  checkExports(reader);
  ReaderEntryTable table = entryTable(reader);
  if (table.allocateContext != nullptr && table.freeContext != nullptr) {
    checkContextLifetime(table);
  }

  HMODULE container = LoadLibraryA("qzolefio.dll");
  if (container == nullptr) {
    check(!needContainer, "LoadLibrary qzolefio.dll");
    if (!needContainer)
      std::printf("dll_smoke: qzolefio.dll not present: skipped\n");
  } else {
    if (checkContainer(container) && table.initDoc != nullptr) {
      checkLoadChain(table);
    }
    FreeLibrary(container);
  }
  FreeLibrary(reader);
  std::printf("dll_smoke: %s, %d failed check(s)\n", failures ? "FAILED" : "ok",
              failures);
  return failures ? 1 : 0;
}
