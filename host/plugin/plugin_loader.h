// Loading the reader plug-in and the container library the way a conversion
// host does: by path, with the entry table taken through
// mswGetReaderInterface only, and the container's fill function by ordinal 26
// (by name where shared objects have no ordinals).
#pragma once

#include <memory>
#include <string>

#include "mswreader/abi.h"

namespace msw::host {

// One loaded shared library; released when the last copy goes.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  // Empty on failure, with the system's reason in `error`.
  static SharedLibrary open(const std::string& path, std::string* error);

  bool loaded() const { return handle_ != nullptr; }
  // The export `name`; on Windows the export with `ordinal` (the names of
  // stdcall exports are decorated there, ordinals are the contract).
  void* entry(const char* name, int ordinal) const;
  // The export `name` on every system, or null.
  void* named(const char* name) const;
  const std::string& path() const { return path_; }

 private:
  struct Handle;
  std::shared_ptr<Handle> handle_;
  std::string path_;
};

// File names of the two libraries on this platform.
const char* readerLibraryName();     // libmswreader.so / mswreader.dll
const char* containerLibraryName();  // libqzolefio.so / qzolefio.dll

// The directory of the running executable, or "" when it cannot be told.
std::string executableDirectory();
// The directory part of `path` ("." when it has none).
std::string directoryOf(const std::string& path);
std::string joinPath(const std::string& dir, const std::string& name);

// The reader plug-in with its entry table.
class ReaderPlugin {
 public:
  // Loads the library at `path` and asks it for its entry table; false with
  // a reason when the library cannot be loaded, has no
  // mswGetReaderInterface, or leaves an entry empty.
  bool load(const std::string& path, std::string* error);

  // Uses an entry table that is already at hand (a reader linked into the
  // program, or a scripted one in tests) with the container library at
  // `containerPath`.
  void useTable(const ReaderEntryTable& table, std::string containerPath);

  const ReaderEntryTable& entries() const { return table_; }
  const std::string& path() const { return library_.path(); }
  // Where the container library is looked for: beside the plug-in.
  std::string containerPath() const;

  // Loads the container library at containerPath() once for the whole run,
  // so that every document's request for it shares this handle instead of
  // loading and unloading the library each time; false with a reason when
  // it cannot be loaded or has no fill function.
  bool loadContainer(std::string* error);
  // Empty until loadContainer succeeds. Only read after that, so any number
  // of threads may copy it.
  const SharedLibrary& container() const { return container_; }

 private:
  SharedLibrary library_;
  SharedLibrary container_;
  ReaderEntryTable table_{};
  std::string containerPath_;
};

// The container library with its fill function, for the host's own probing
// of a file (the reader loads its own copy through HostServices).
class ContainerLibrary {
 public:
  bool load(const std::string& path, std::string* error);
  // Fills `io` through the library's fill function.
  void fill(ContainerIo& io) const;
  ContainerFillFn fillFunction() const { return fill_; }
  // Why a source or one of its streams cannot be opened; null when the
  // library is older than this export.
  ContainerDiagnoseFn diagnoseFunction() const { return diagnose_; }

 private:
  SharedLibrary library_;
  ContainerFillFn fill_ = nullptr;
  ContainerDiagnoseFn diagnose_ = nullptr;
};

// Looks up the fill function of a loaded container library: ordinal 26 on
// Windows, "qzolefioFill" elsewhere.
ContainerFillFn containerFillEntry(const SharedLibrary& library);
// Looks up the diagnostic export: "qzolefioDiagnose", or on Windows ordinal
// 27 where the name is decorated; null when there is none.
ContainerDiagnoseFn containerDiagnoseEntry(const SharedLibrary& library);
// Looks up the salvage export: "qzolefioSalvageStream", or on Windows
// ordinal 28; null when there is none.
ContainerSalvageFn containerSalvageEntry(const SharedLibrary& library);
// Looks up the directory-time export: "qzolefioEntryTimes", or on Windows
// ordinal 29; null when there is none.
ContainerTimesFn containerTimesEntry(const SharedLibrary& library);

}  // namespace msw::host
