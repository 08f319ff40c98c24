// The one look at a compound file through the container library, for the
// host's own questions: what a file is (--info, trees) and why the reader
// refused it or failed on it. It reads only "MN0" and only through the
// container's table, as the reader does, so both see the same file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/plugin/document_source.h"
#include "host/plugin/host_services.h"
#include "host/plugin/plugin_loader.h"

namespace msw::host {

inline constexpr const char* kNotCompoundReason =
    "not a compound file (a Works document is an OLE compound file)";
inline constexpr const char* kNotWorksReason =
    "not a Works 3.0 or 4.0 word-processor document (documents of later "
    "Works versions are not supported)";

// When the document was last saved, as the compound file's root storage
// records it ("2024-03-05T14:30:00Z", UTC); "" when the file records no
// time or the container library cannot tell.
std::string savedDate(const ReaderPlugin& plugin, const DocumentSource& source);
// A FILETIME (100 ns since 1601 UTC) as above; "" for 0 or a time past
// the year 9999.
std::string fileTimeText(uint64_t fileTime);

class ContainerLook {
 public:
  // Loads the container library and opens the compound file.
  ContainerLook(const std::string& containerPath, const DocumentSource& source);
  ~ContainerLook();
  ContainerLook(const ContainerLook&) = delete;
  ContainerLook& operator=(const ContainerLook&) = delete;

  // Why the container library itself could not be used; "" when it can.
  const std::string& libraryError() const { return libraryError_; }
  // The compound file opened.
  bool opened() const { return handle_ != nullptr; }
  // Selects "MN0" and learns its size; false when there is no such stream.
  bool openMn0();
  // The size of "MN0" could be learnt (a seek to its end answered).
  bool sized() const { return sized_; }
  // Why the container could not open the file or "MN0", as the container
  // tells it; `fallback` when it cannot tell (a library without the
  // diagnostic export, or an answer that contradicts the failure).
  std::string diagnosed(std::string fallback);
  // What the last diagnosis found: one of MSW_CONTAINER_*, or -1 when
  // there was none.
  int32_t diagnosis() const { return diagnosis_; }

  uint32_t size() const { return size_; }
  bool fits(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  // Whether the root holds a "CompObj" stream naming the class of later
  // Works versions' word-processor documents. Only before openMn0().
  bool namesLaterWorks();

  // Exactly the bytes [offset, offset + count) of "MN0", or nothing.
  std::optional<std::vector<uint8_t>> read(uint32_t offset, uint32_t count);

 private:
  ContainerLibrary library_;
  Services services_;
  ContainerSource record_;
  ContainerIo io_{};
  ContainerHandle handle_ = nullptr;
  bool streamOpen_ = false;
  bool sized_ = false;
  uint32_t size_ = 0;
  int32_t diagnosis_ = -1;
  std::string libraryError_;
};

// What the one look finds of "MN0", for identification (--info, trees)
// and for the reasons of a refused or failed conversion alike, so both say
// the same of the same file.
struct Mn0Look {
  enum class State {
    noLibrary,      // the container library cannot be used
    damagedFile,    // the compound file does not open
    noStream,       // it opens, and holds no "MN0"
    damagedStream,  // "MN0" is there but cannot be read
    emptyStream,    // shorter than its magic
    foreign,        // it begins with another magic
    works3,         // FE04
    works4          // FE06
  };
  State state = State::noLibrary;
  std::string reason;  // why it is not a readable Works stream; "" if it is
  uint16_t magic = 0;
  // Not readable because of damage (the container says so, or a read of
  // what it found failed), rather than for want of the stream.
  bool damaged = false;
  bool works() const {
    return state == State::works3 || state == State::works4;
  }
};
// Opens "MN0" in `look` (when it is not open yet) and reads its magic.
Mn0Look lookAtMn0(ContainerLook& look);

// Whether a directory sector of the compound file names an "MN0" entry,
// read from the file's own bytes along the directory's chain as far as it
// can be followed: for a file whose container cannot be opened or whose
// stream cannot be found. Reads stay inside the file.
bool directoryNamesMn0(const DocumentSource& source);

}  // namespace msw::host
