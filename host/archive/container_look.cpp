// Looking at a compound file through the container library.
#include "host/archive/container_look.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string_view>

#include "host/archive/format_record.h"
#include "host/model/text_scan.h"
#include "host/tokens/document_driver.h"
#include "mswreader/mn0_format.h"

namespace msw::host {

namespace {

constexpr char kStream[] = MN0_STREAM_NAME;
constexpr char kCompObj[] =
    "\x01"
    "CompObj";
// A "CompObj" stream holds a short header and three short strings; the
// class name lies well within this.
constexpr int32_t kCompObjBytes = 4096;
// Room for the container's reason, with its terminating NUL.
constexpr size_t kReasonBytes = 256;

}  // namespace

std::string fileTimeText(uint64_t fileTime) {
  constexpr uint64_t kTicksPerSecond = 10000000;
  // 1601-01-01 to 10000-01-01.
  constexpr uint64_t kLimitSeconds = 265046774400ull;
  uint64_t seconds = fileTime / kTicksPerSecond;
  if (fileTime == 0 || seconds >= kLimitSeconds) return "";
  // Days since 1601-01-01, then the civil date (Gregorian, 400-year cycles
  // counted from 1600-03-01 so that leap days end a year).
  int64_t days =
      static_cast<int64_t>(seconds / 86400) + 306;  // from 1600-03-01
  int64_t secondOfDay = static_cast<int64_t>(seconds % 86400);
  int64_t era = days / 146097;
  int64_t dayOfEra = days % 146097;
  int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear =
      dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = 1600 + yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day),
                static_cast<long long>(secondOfDay / 3600),
                static_cast<long long>(secondOfDay / 60 % 60),
                static_cast<long long>(secondOfDay % 60));
  return text;
}

std::string savedDate(const ReaderPlugin& plugin,
                      const DocumentSource& source) {
  SharedLibrary loaded;
  const SharedLibrary* container = &plugin.container();
  if (!container->loaded()) {
    std::string why;
    loaded = SharedLibrary::open(plugin.containerPath(), &why);
    container = &loaded;
  }
  if (!container->loaded()) return "";
  ContainerTimesFn times = containerTimesEntry(*container);
  if (times == nullptr) return "";
  Services services("");
  services.setLimit(Services::kDefaultLimit + sourceSize(source));
  ContainerSource record = source.record();
  ContainerTimes found{};
  if (times(&record, services.memory(), nullptr, &found) != MSW_CONTAINER_OK) {
    return "";
  }
  return fileTimeText(uint64_t{found.modifiedHigh} << 32 | found.modifiedLow);
}

ContainerLook::ContainerLook(const std::string& containerPath,
                             const DocumentSource& source)
    : services_(containerPath), record_(source.record()) {
  // A file read whole takes the host's memory, as it does for the reader.
  services_.setLimit(Services::kDefaultLimit + sourceSize(source));
  std::string error;
  if (!library_.load(containerPath, &error)) {
    libraryError_ = "cannot load the container library: " + error;
    return;
  }
  library_.fill(io_);
  if (io_.open == nullptr || io_.openStream == nullptr || io_.seek == nullptr ||
      io_.read == nullptr || io_.close == nullptr) {
    libraryError_ = "the container library is incomplete";
    return;
  }
  handle_ = io_.open(&record_, services_.memory());
}

ContainerLook::~ContainerLook() {
  if (handle_ == nullptr) return;
  if (streamOpen_ && io_.closeStream != nullptr) {
    io_.closeStream(handle_, kStream);
  }
  io_.close(handle_);
}

bool ContainerLook::openMn0() {
  if (handle_ == nullptr) return false;
  if (streamOpen_) return true;
  streamOpen_ = io_.openStream(handle_, kStream) != 0;
  if (!streamOpen_) return false;
  int32_t end = io_.seek(handle_, 0, MSW_SEEK_END);
  sized_ = end >= 0;
  size_ = end < 0 ? 0 : static_cast<uint32_t>(end);
  return true;
}

bool ContainerLook::namesLaterWorks() {
  if (handle_ == nullptr || streamOpen_) return false;
  if (io_.openStream(handle_, kCompObj) == 0) return false;
  std::string bytes;
  int32_t end = io_.seek(handle_, 0, MSW_SEEK_END);
  if (end > 0 && io_.seek(handle_, 0, MSW_SEEK_SET) == 0) {
    bytes.resize(
        static_cast<size_t>(end < kCompObjBytes ? end : kCompObjBytes));
    int32_t n =
        io_.read(handle_, bytes.data(), static_cast<int32_t>(bytes.size()));
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
  }
  if (io_.closeStream != nullptr) io_.closeStream(handle_, kCompObj);
  return bytes.find(kLaterWorksClass) != std::string::npos;
}

std::string ContainerLook::diagnosed(std::string fallback) {
  ContainerDiagnoseFn diagnose = library_.diagnoseFunction();
  if (diagnose == nullptr) return fallback;
  char text[kReasonBytes] = {};
  int32_t code = diagnose(&record_, services_.memory(), kStream, text,
                          static_cast<uint32_t>(sizeof text));
  diagnosis_ = code;
  text[sizeof text - 1] = '\0';
  // The reason may quote the system; keep it to one printable line.
  const std::string reason = printableName(text);
  auto with = [&](const char* what) {
    return reason.empty() ? std::string(what)
                          : std::string(what) + ": " + reason;
  };
  switch (code) {
    case MSW_CONTAINER_UNREADABLE:
      return with("cannot read the file");
    case MSW_CONTAINER_NOT_REGULAR:
      return "not a regular file";
    case MSW_CONTAINER_NOT_COMPOUND:
      return kNotCompoundReason;
    case MSW_CONTAINER_DAMAGED:
      return with("damaged compound file");
    case MSW_CONTAINER_NO_STREAM:
      return std::string("no \"MN0\" stream: ") + kNotWorksReason;
    case MSW_CONTAINER_STREAM_DAMAGED:
      return with("the \"MN0\" stream is damaged");
    case MSW_CONTAINER_NO_MEMORY:
      return "not enough memory to read the compound file";
    default:
      return fallback;
  }
}

Mn0Look lookAtMn0(ContainerLook& look) {
  using State = Mn0Look::State;
  Mn0Look m;
  if (!look.libraryError().empty()) {
    m.reason = look.libraryError();
    return m;
  }
  if (!look.opened()) {
    m.state = State::damagedFile;
    m.damaged = true;
    m.reason = look.diagnosed(
        "damaged compound file (its sector tables cannot be read)");
    return m;
  }
  const std::string noStream =
      std::string("no \"MN0\" stream: ") + kNotWorksReason;
  if (!look.openMn0()) {
    // The container tells a stream that is not there from one whose
    // directory entry or chain is damaged.
    m.reason = look.diagnosed(noStream);
    m.damaged = look.diagnosis() == MSW_CONTAINER_DAMAGED ||
                look.diagnosis() == MSW_CONTAINER_STREAM_DAMAGED;
    m.state = m.damaged ? State::damagedStream : State::noStream;
    return m;
  }
  if (!look.sized()) {
    m.state = State::damagedStream;
    m.damaged = true;
    m.reason = "damaged compound file (the \"MN0\" stream cannot be read)";
    return m;
  }
  auto start = look.read(0, std::min<uint32_t>(2, look.size()));
  if (!start || start->size() < 2) {
    m.state = start ? State::emptyStream : State::damagedStream;
    m.damaged = !start;
    m.reason =
        start ? std::string("the \"MN0\" stream is empty: ") + kNotWorksReason
              : look.diagnosed("the \"MN0\" stream cannot be read");
    return m;
  }
  m.magic = static_cast<uint16_t>((*start)[0] | (*start)[1] << 8);
  if (m.magic == MN0_MAGIC_FE04) {
    m.state = State::works3;
  } else if (m.magic == MN0_MAGIC_FE06) {
    m.state = State::works4;
  } else {
    char text[112];
    std::snprintf(text, sizeof text,
                  "not a Works 3.0 or 4.0 word-processor stream (its \"MN0\" "
                  "stream begins with 0x%04X)",
                  m.magic);
    m.state = State::foreign;
    m.reason = text;
  }
  return m;
}

std::optional<std::vector<uint8_t>> ContainerLook::read(uint32_t offset,
                                                        uint32_t count) {
  if (!fits(offset, count)) return std::nullopt;
  if (io_.seek(handle_, static_cast<int32_t>(offset), MSW_SEEK_SET) !=
      static_cast<int32_t>(offset)) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(count);
  if (count > 0 &&
      io_.read(handle_, bytes.data(), static_cast<int32_t>(count)) !=
          static_cast<int32_t>(count)) {
    return std::nullopt;
  }
  return bytes;
}

namespace {

// The file's bytes at an offset, from memory or from the file; nothing
// past its end.
class RawFile {
 public:
  explicit RawFile(const DocumentSource& source) : source_(source) {
    if (source.inMemory) {
      size_ = source.memory.size();
      return;
    }
    file_.open(source.path, std::ios::binary);
    if (!file_) return;
    file_.seekg(0, std::ios::end);
    const std::streamoff end = file_.tellg();
    size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
  }
  uint64_t size() const { return size_; }
  // Up to `count` bytes at `offset`, fewer where the file ends.
  std::vector<uint8_t> read(uint64_t offset, size_t count) {
    std::vector<uint8_t> bytes;
    if (offset >= size_) return bytes;
    count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
    bytes.resize(count);
    if (source_.inMemory) {
      std::memcpy(bytes.data(), source_.memory.data() + offset, count);
      return bytes;
    }
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(reinterpret_cast<char*>(bytes.data()),
               static_cast<std::streamsize>(count));
    bytes.resize(
        static_cast<size_t>(std::max<std::streamsize>(file_.gcount(), 0)));
    return bytes;
  }

 private:
  const DocumentSource& source_;
  std::ifstream file_;
  uint64_t size_ = 0;
};

uint32_t le32At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// The compound file's header: sector size, first directory sector, and the
// allocation-table sectors it lists itself.
constexpr size_t kHeaderBytes = 512;
constexpr size_t kSectorShiftAt = 0x1E;
constexpr size_t kDirectoryStartAt = 0x30;
constexpr size_t kHeaderTableAt = 0x4C;
constexpr size_t kHeaderTableEntries = 109;
constexpr size_t kEntryBytes = 128;
constexpr uint32_t kLastSector = 0xFFFFFFFAu;
// "MN0" in UTF-16 with its terminating NUL.
constexpr uint8_t kMn0Name[8] = {'M', 0, 'N', 0, '0', 0, 0, 0};

}  // namespace

bool directoryNamesMn0(const DocumentSource& source) {
  RawFile file(source);
  const std::vector<uint8_t> header = file.read(0, kHeaderBytes);
  if (header.size() < kHeaderBytes) return false;
  const unsigned shift = header[kSectorShiftAt] | header[kSectorShiftAt + 1]
                                                      << 8;
  // Damage may have struck the shift itself: the two sizes there are.
  const size_t sectorBytes = shift == 12 ? 4096 : 512;
  auto sectorAt = [&](uint32_t sector) {
    return (static_cast<uint64_t>(sector) + 1) * sectorBytes;
  };
  // The next sector of a chain, from the allocation table, while the table
  // sector holding it is one the header lists and lies in the file.
  auto next = [&](uint32_t sector) -> uint32_t {
    const size_t perSector = sectorBytes / 4;
    const size_t which = sector / perSector;
    if (which >= kHeaderTableEntries) return kLastSector + 1;
    const uint32_t tableSector = le32At(header, kHeaderTableAt + 4 * which);
    if (sectorAt(tableSector) >= file.size()) return kLastSector + 1;
    const std::vector<uint8_t> slot =
        file.read(sectorAt(tableSector) + 4 * (sector % perSector), 4);
    return slot.size() == 4 ? le32At(slot, 0) : kLastSector + 1;
  };
  std::set<uint32_t> seen;
  for (uint32_t sector = le32At(header, kDirectoryStartAt);
       sector < kLastSector && sectorAt(sector) < file.size() &&
       seen.insert(sector).second;
       sector = next(sector)) {
    const std::vector<uint8_t> entries =
        file.read(sectorAt(sector), sectorBytes);
    for (size_t at = 0; at + sizeof kMn0Name <= entries.size();
         at += kEntryBytes) {
      if (std::memcmp(entries.data() + at, kMn0Name, sizeof kMn0Name) == 0) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace msw::host
