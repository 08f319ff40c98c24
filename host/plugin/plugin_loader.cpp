// Shared-library loading for the reader and the container library.
#include "host/plugin/plugin_loader.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace msw::host {

namespace {
// Ordinal of mswGetReaderInterface and of the container's fill function.
constexpr int kEntryOrdinal = 26;
// Ordinal of the container's diagnostic export.
constexpr int kDiagnoseOrdinal = 27;
// Ordinal of the container's salvage export.
constexpr int kSalvageOrdinal = 28;
constexpr int kTimesOrdinal = 29;
}  // namespace

struct SharedLibrary::Handle {
#ifdef _WIN32
  HMODULE module = nullptr;
  ~Handle() {
    if (module != nullptr) FreeLibrary(module);
  }
#else
  void* module = nullptr;
  ~Handle() {
    if (module != nullptr) dlclose(module);
  }
#endif
};

SharedLibrary SharedLibrary::open(const std::string& path, std::string* error) {
  SharedLibrary library;
  auto handle = std::make_shared<Handle>();
#ifdef _WIN32
  // The altered search path lets the DLL's own folder satisfy its imports.
  handle->module =
      LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle->module == nullptr) {
    if (error != nullptr) {
      *error = "cannot load " + path + " (Windows error " +
               std::to_string(GetLastError()) + ")";
    }
    return library;
  }
#else
  // A bare name would be searched for on the library path; the host loads
  // exactly the file it was given.
  std::string target = path;
  if (target.find('/') == std::string::npos) target = "./" + target;
  handle->module = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle->module == nullptr) {
    if (error != nullptr) {
      const char* reason = dlerror();
      *error = reason != nullptr ? reason : ("cannot load " + path);
    }
    return library;
  }
#endif
  library.handle_ = std::move(handle);
  library.path_ = path;
  return library;
}

void* SharedLibrary::entry(const char* name, int ordinal) const {
  if (handle_ == nullptr) return nullptr;
#ifdef _WIN32
  (void)name;
  return reinterpret_cast<void*>(GetProcAddress(
      handle_->module, MAKEINTRESOURCEA(static_cast<WORD>(ordinal))));
#else
  (void)ordinal;
  return dlsym(handle_->module, name);
#endif
}

void* SharedLibrary::named(const char* name) const {
  if (handle_ == nullptr) return nullptr;
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(handle_->module, name));
#else
  return dlsym(handle_->module, name);
#endif
}

const char* readerLibraryName() {
#ifdef _WIN32
  return "mswreader.dll";
#else
  return "libmswreader.so";
#endif
}

const char* containerLibraryName() {
#ifdef _WIN32
  return "qzolefio.dll";
#else
  return "libqzolefio.so";
#endif
}

std::string executableDirectory() {
#ifdef _WIN32
  char buffer[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "";
  return directoryOf(std::string(buffer, n));
#else
  char buffer[PATH_MAX + 1] = {};
  ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return "";
  return directoryOf(std::string(buffer, static_cast<size_t>(n)));
#endif
}

std::string directoryOf(const std::string& path) {
#ifdef _WIN32
  size_t slash = path.find_last_of("/\\");
#else
  size_t slash = path.rfind('/');
#endif
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '/'
#ifdef _WIN32
      || last == '\\'
#endif
  ) {
    return dir + name;
  }
  return dir + "/" + name;
}

bool ReaderPlugin::load(const std::string& path, std::string* error) {
  container_ = SharedLibrary();
  library_ = SharedLibrary::open(path, error);
  if (!library_.loaded()) return false;
  auto getInterface = reinterpret_cast<MswGetReaderInterfaceFn>(
      library_.entry("mswGetReaderInterface", kEntryOrdinal));
  if (getInterface == nullptr) {
    if (error != nullptr) {
      *error = path + " is not a reader plug-in (no mswGetReaderInterface)";
    }
    library_ = SharedLibrary();
    return false;
  }
  ReaderEntryTable table{};
  if (getInterface(&table) != &table || table.allocateContext == nullptr ||
      table.freeContext == nullptr || table.initDoc == nullptr ||
      table.fillBuffer == nullptr || table.openStream == nullptr ||
      table.closeStream == nullptr) {
    if (error != nullptr) {
      *error = path + " returned an incomplete entry table";
    }
    library_ = SharedLibrary();
    return false;
  }
  table_ = table;
  containerPath_.clear();
  return true;
}

void ReaderPlugin::useTable(const ReaderEntryTable& table,
                            std::string containerPath) {
  library_ = SharedLibrary();
  container_ = SharedLibrary();
  table_ = table;
  containerPath_ = std::move(containerPath);
}

bool ReaderPlugin::loadContainer(std::string* error) {
  const std::string path = containerPath();
  SharedLibrary library = SharedLibrary::open(path, error);
  if (!library.loaded()) return false;
  if (containerFillEntry(library) == nullptr) {
    if (error != nullptr) {
      *error = path + " is not the container library (no fill function)";
    }
    return false;
  }
  container_ = std::move(library);
  return true;
}

std::string ReaderPlugin::containerPath() const {
  if (!containerPath_.empty()) return containerPath_;
  return joinPath(directoryOf(library_.path()), containerLibraryName());
}

ContainerFillFn containerFillEntry(const SharedLibrary& library) {
  return reinterpret_cast<ContainerFillFn>(
      library.entry("qzolefioFill", kEntryOrdinal));
}

ContainerDiagnoseFn containerDiagnoseEntry(const SharedLibrary& library) {
  void* entry = library.named("qzolefioDiagnose");
  if (entry == nullptr)
    entry = library.entry("qzolefioDiagnose", kDiagnoseOrdinal);
  return reinterpret_cast<ContainerDiagnoseFn>(entry);
}

ContainerSalvageFn containerSalvageEntry(const SharedLibrary& library) {
  void* entry = library.named("qzolefioSalvageStream");
  if (entry == nullptr)
    entry = library.entry("qzolefioSalvageStream", kSalvageOrdinal);
  return reinterpret_cast<ContainerSalvageFn>(entry);
}

ContainerTimesFn containerTimesEntry(const SharedLibrary& library) {
  void* entry = library.named("qzolefioEntryTimes");
  if (entry == nullptr)
    entry = library.entry("qzolefioEntryTimes", kTimesOrdinal);
  return reinterpret_cast<ContainerTimesFn>(entry);
}

bool ContainerLibrary::load(const std::string& path, std::string* error) {
  library_ = SharedLibrary::open(path, error);
  if (!library_.loaded()) return false;
  fill_ = containerFillEntry(library_);
  if (fill_ == nullptr) {
    if (error != nullptr) {
      *error = path + " is not the container library (no fill function)";
    }
    library_ = SharedLibrary();
    return false;
  }
  diagnose_ = containerDiagnoseEntry(library_);
  return true;
}

void ContainerLibrary::fill(ContainerIo& io) const {
  std::memset(&io, 0, sizeof io);
  if (fill_ != nullptr) fill_(&io);
}

}  // namespace msw::host
