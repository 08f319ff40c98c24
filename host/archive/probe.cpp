// Probing a refused document through the container library.
#include "host/archive/probe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/archive/container_look.h"
#include "host/model/text_scan.h"
#include "host/plugin/host_services.h"
#include "host/plugin/plugin_loader.h"
#include "host/tokens/document_driver.h"
#include "mswreader/mn0_format.h"

namespace msw::host {

namespace {

constexpr uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0,
                                           0xA1, 0xB1, 0x1A, 0xE1};
// Sector numbers and stream sizes are 32 bits wide.
constexpr uint64_t kMaxCompoundFileBytes = 0xFFFFFFFFu;
// The text's character that anchors the next object.
constexpr uint8_t kObjectCharacter = 7;

const char* const kNotCompound = kNotCompoundReason;

uint16_t u16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool leadingBytes(const DocumentSource& source, uint8_t (&bytes)[8],
                  size_t& count, std::string& reason) {
  count = 0;
  if (source.inMemory) {
    count = std::min<size_t>(8, source.memory.size());
    if (count != 0) std::memcpy(bytes, source.memory.data(), count);
    return true;
  }
#ifdef _WIN32
  std::FILE* file = std::fopen(source.path.c_str(), "rb");
  if (file == nullptr) {
    reason = std::string("cannot read the file: ") + std::strerror(errno);
    return false;
  }
  count = std::fread(bytes, 1, 8, file);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
#else
  // Opening a FIFO or a device can block for ever: open without blocking,
  // learn the type from the descriptor itself, and only read a regular file.
  int fd = ::open(source.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = std::string("cannot read the file: ") + std::strerror(errno);
    return false;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    reason = std::string("cannot read the file: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    reason = "not a regular file";
    return false;
  }
  int flags = ::fcntl(fd, F_GETFL);
  bool failed = flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0;
  while (!failed && count < 8) {
    ssize_t got = ::read(fd, bytes + count, 8 - count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failed = got < 0;
      break;
    }
    count += static_cast<size_t>(got);
  }
  ::close(fd);
#endif
  if (failed) {
    reason = "cannot read the file";
    return false;
  }
  return true;
}

namespace {

// The "MN0" stream opened through the one look at the container, with the
// reason when it cannot be.
class Mn0Stream {
 public:
  Mn0Stream(const std::string& containerPath, const DocumentSource& source)
      : look_(containerPath, source), mn0_(lookAtMn0(look_)) {
    using State = Mn0Look::State;
    libraryLoaded_ = mn0_.state != State::noLibrary;
    open_ = mn0_.works() || mn0_.state == State::emptyStream ||
            mn0_.state == State::foreign;
    if (!open_) error_ = mn0_.reason;
  }

  bool open() const { return open_; }
  // What the one look found, the same for --info and for conversion.
  const Mn0Look& mn0() const { return mn0_; }
  // Not open because of damage, rather than for want of the stream.
  bool damaged() const { return mn0_.damaged; }
  // No "MN0", and the file names itself a later Works version's document.
  bool laterWorks() {
    return mn0_.state == Mn0Look::State::noStream && look_.namesLaterWorks();
  }
  // False when the container library itself could not be used.
  bool libraryLoaded() const { return libraryLoaded_; }
  const std::string& error() const { return error_; }
  uint32_t size() const { return look_.size(); }
  bool fits(uint64_t offset, uint64_t length) const {
    return look_.fits(offset, length);
  }
  std::optional<std::vector<uint8_t>> read(uint32_t offset, uint32_t count) {
    return look_.read(offset, count);
  }

 private:
  ContainerLook look_;
  Mn0Look mn0_;
  bool libraryLoaded_ = false;
  bool open_ = false;
  std::string error_;
};

std::string damaged(const std::string& what) {
  return "damaged document: " + what;
}

// Checks the pages a bin table lists; "" when they look sound.
std::string checkPages(Mn0Stream& stream, const char* kind, uint32_t offset,
                       uint32_t length, bool characterPages) {
  if (length < MN0_BIN_FC_BYTES + MN0_BIN_ENTRY_BYTES) return "";
  auto table = stream.read(offset, length);
  if (!table) return "";
  const uint32_t entries = (length - MN0_BIN_FC_BYTES) / MN0_BIN_ENTRY_BYTES;
  // The page numbers follow the table's fcs, one more fc than pages.
  const uint8_t* numbers = table->data() + MN0_BIN_FC_BYTES * (entries + 1);
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t page = u16(numbers + 2 * i);
    std::string name = std::string(kind) + " property page " +
                       std::to_string(i + 1) + " of " + std::to_string(entries);
    auto bytes = stream.read(page * MN0_PAGE_BYTES, MN0_PAGE_BYTES);
    if (!bytes) return damaged(name + " lies past the end of the document");
    uint32_t runs = (*bytes)[MN0_PAGE_RUN_COUNT_BYTE];
    if (characterPages && (runs == 0 || runs > MN0_RUNS_PER_PAGE)) {
      return damaged(name + " is unreadable (it claims " +
                     std::to_string(runs) + " runs)");
    }
  }
  return "";
}

// The character pages, then the paragraph pages, of the header `h`.
std::string checkAllPages(Mn0Stream& stream, const uint8_t* h) {
  std::string reason =
      checkPages(stream, "character", u32(h + MN0_HDR_CHAR_BIN_OFFSET),
                 u16(h + MN0_HDR_CHAR_BIN_LENGTH), true);
  if (!reason.empty()) return reason;
  return checkPages(stream, "paragraph", u32(h + MN0_HDR_PARA_BIN_OFFSET),
                    u16(h + MN0_HDR_PARA_BIN_LENGTH), false);
}

// "" and the magic when "MN0" begins as a word-processor stream does.
std::string checkMagic(Mn0Stream& stream, uint16_t& magic) {
  magic = stream.mn0().magic;
  return stream.mn0().works() ? "" : stream.mn0().reason;
}

struct HeaderFacts {
  std::vector<uint8_t> bytes;
  uint16_t magic = 0;
};

// Opens MN0 and checks its magic; "" and the header when it is a Works
// word-processor stream.
std::string readHeader(Mn0Stream& stream, const DocumentSource& source,
                       HeaderFacts& facts) {
  (void)source;
  if (!stream.open()) return stream.error();
  std::string reason = checkMagic(stream, facts.magic);
  if (!reason.empty()) return reason;
  auto header = stream.read(0, MN0_HEADER_BYTES);
  if (!header) {
    return damaged("the \"MN0\" stream is shorter than its " +
                   std::to_string(MN0_HEADER_BYTES) + "-byte header");
  }
  facts.bytes = std::move(*header);
  return "";
}

// The object anchors of the text against the records of the object table:
// the reader fails at an anchor with no record left for it.
std::string checkObjectAnchors(Mn0Stream& stream, const uint8_t* h,
                               uint32_t textLength) {
  const uint32_t readable =
      stream.size() > MN0_TEXT_START_FC
          ? std::min(textLength, stream.size() - MN0_TEXT_START_FC)
          : 0;
  auto text = stream.read(MN0_TEXT_START_FC, readable);
  if (!text) return "";
  uint64_t anchors = 0;
  for (uint8_t c : *text) anchors += c == kObjectCharacter;
  const uint32_t records =
      objectTableCount(u16(h + MN0_HDR_OBJECT_TABLE_LENGTH));
  if (anchors <= records) return "";
  return "the text holds " + std::to_string(anchors) + " object anchors, " +
         (records == 0 ? std::string("but the document has no object table")
                       : "but the object table lists only " +
                             std::to_string(records) + " objects");
}

// Each object record whose data names a stream of its own must have that
// name where it says; the reader refuses the document otherwise.
std::string checkObjectRecords(Mn0Stream& stream, const uint8_t* h) {
  const uint32_t offset = u32(h + MN0_HDR_OBJECT_TABLE_OFFSET);
  const uint32_t length = u16(h + MN0_HDR_OBJECT_TABLE_LENGTH);
  const uint32_t count = objectTableCount(length);
  if (count == 0 || count > MN0_MAX_OBJECTS) return "";
  auto table = stream.read(offset, length);
  if (!table) return "";
  const uint8_t* records = table->data() + MN0_OBJECT_LEAD_BYTES * (count + 1);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = records + MN0_OBJECT_RECORD_BYTES * i;
    if (u16(r + MN0_OBJECT_KIND) != MN0_OBJECT_KIND_OWN_STREAM) continue;
    const uint32_t data = u32(r + MN0_OBJECT_OFFSET);
    if (!stream.fits(uint64_t{data} + MN0_OBJECT_STREAM_NUMBER_AT, 1)) {
      return damaged("object record " + std::to_string(i) +
                     " names its stream at byte " + std::to_string(data) +
                     ", past the end of the document");
    }
  }
  return "";
}

}  // namespace

uint32_t objectTableCount(uint32_t length) {
  // A u32 of the lead per object, one more in front, then the records.
  const uint32_t slot = MN0_OBJECT_LEAD_BYTES + MN0_OBJECT_RECORD_BYTES;
  return length < MN0_OBJECT_LEAD_BYTES + slot
             ? 0
             : (length - MN0_OBJECT_LEAD_BYTES) / slot;
}

bool hasCompoundSignature(std::span<const uint8_t> lead) {
  return lead.size() >= sizeof kCompoundSignature &&
         std::memcmp(lead.data(), kCompoundSignature,
                     sizeof kCompoundSignature) == 0;
}

std::string diagnoseRefusal(const std::string& containerPath,
                            const DocumentSource& source) {
  uint8_t lead[8] = {};
  size_t count = 0;
  std::string reason;
  if (!leadingBytes(source, lead, count, reason)) return reason;
  if (count == 0) return "the file is empty";
  if (!hasCompoundSignature({lead, count})) return kNotCompound;
  const uint64_t size = sourceSize(source);
  if (size > kMaxCompoundFileBytes) {
    return "too large (" + std::to_string(size >> 20) +
           " MiB): a compound file of this kind holds at most 4 GiB";
  }
  Mn0Stream stream(containerPath, source);
  HeaderFacts facts;
  reason = readHeader(stream, source, facts);
  if (!reason.empty()) return reason;
  const uint8_t* h = facts.bytes.data();

  struct Table {
    const char* name;
    uint32_t offset;
    uint32_t length;
  };
  const Table tables[] = {
      {"the character bin table", u32(h + MN0_HDR_CHAR_BIN_OFFSET),
       u16(h + MN0_HDR_CHAR_BIN_LENGTH)},
      {"the paragraph bin table", u32(h + MN0_HDR_PARA_BIN_OFFSET),
       u16(h + MN0_HDR_PARA_BIN_LENGTH)},
      {"the font table", u32(h + MN0_HDR_FONT_TABLE_OFFSET),
       u16(h + MN0_HDR_FONT_TABLE_LENGTH)},
      {"the object table", u32(h + MN0_HDR_OBJECT_TABLE_OFFSET),
       u16(h + MN0_HDR_OBJECT_TABLE_LENGTH)},
  };
  for (const Table& t : tables) {
    if (t.length != 0 && !stream.fits(t.offset, t.length)) {
      return damaged(std::string(t.name) +
                     " lies past the end of the document");
    }
  }
  if (objectTableCount(u16(h + MN0_HDR_OBJECT_TABLE_LENGTH)) >
      MN0_MAX_OBJECTS) {
    return damaged("the object table lists more than " +
                   std::to_string(MN0_MAX_OBJECTS) + " objects");
  }
  if (facts.magic == MN0_MAGIC_FE06) {
    if (u16(h + MN0_HDR_LAYOUT_PRESENT) != 0) {
      uint32_t length = u16(h + MN0_HDR_LAYOUT_BLOCK_LENGTH);
      uint32_t offset = u32(h + MN0_HDR_LAYOUT_BLOCK_OFFSET);
      if (length == 0 || offset == 0 || !stream.fits(offset, length)) {
        return damaged(
            "the page layout block is missing or lies past the "
            "end of the document");
      }
    }
    uint32_t end = u32(h + MN0_HDR_END_RECORD_BASE) +
                   u16(h + MN0_HDR_END_RECORD_ADD) - MN0_END_RECORD_BACK;
    if (!stream.fits(end, MN0_END_RECORD_BYTES)) {
      return damaged("the end record lies past the end of the document");
    }
  }
  reason = checkAllPages(stream, h);
  if (!reason.empty()) return reason;
  reason = checkObjectRecords(stream, h);
  if (!reason.empty()) return reason;
  return damaged(
      "the reader could not read its formatting, font or object "
      "tables");
}

std::string diagnoseFillFailure(const std::string& containerPath,
                                const DocumentSource& source,
                                const FillPlace& place) {
  Mn0Stream stream(containerPath, source);
  HeaderFacts facts;
  if (!readHeader(stream, source, facts).empty()) return "";
  const uint8_t* h = facts.bytes.data();
  // Said after "conversion failed at N percent:", the damage speaks for
  // itself.
  auto bare = [](std::string reason) {
    const std::string prefix = damaged("");
    if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
    return reason;
  };
  const int64_t textLength =
      static_cast<int64_t>(u32(h + MN0_HDR_TEXT_SECOND_TERM)) - 1 -
      static_cast<int64_t>(u32(h + MN0_HDR_TEXT_FIRST_TERM));
  const uint32_t text = textLength > 0 && textLength <= UINT32_MAX
                            ? static_cast<uint32_t>(textLength)
                            : 0;
  const uint64_t stopped =
      std::min<uint64_t>(place.goodFills * MSW_TEXT_CHUNK_BYTES, text);
  const std::string unknown =
      ": the document is damaged there or uses what the reader does not know";
  if (place.stream != StreamKind::main) {
    const bool header = place.stream == StreamKind::header;
    const std::string name = header ? "header" : "footer";
    if (facts.magic == MN0_MAGIC_FE04) {
      const uint32_t offset = u32(h + (header ? MN0_HDR_HEADER_BLOCK_OFFSET
                                              : MN0_HDR_FOOTER_BLOCK_OFFSET));
      const uint32_t length = u16(h + (header ? MN0_HDR_HEADER_BLOCK_LENGTH
                                              : MN0_HDR_FOOTER_BLOCK_LENGTH));
      if (!stream.fits(offset, length)) {
        return "the " + name + " block lies past the end of the document";
      }
      return "the reader stopped in the " + name + " block after byte " +
             std::to_string(std::min<uint64_t>(
                 place.goodFills * MSW_BLOCK_PIECE_BYTES, length)) +
             " of " + std::to_string(length) + unknown;
    }
    const uint32_t startFc =
        u32(h + (header ? MN0_HDR_HEADER_START_FC : MN0_HDR_FOOTER_START_FC));
    if (startFc != UINT32_MAX &&
        (startFc < MN0_TEXT_START_FC || startFc - MN0_TEXT_START_FC > text ||
         !stream.fits(startFc, 1))) {
      return "the " + name +
             "'s stretch of the text starts past the end of the document";
    }
    std::string reason = bare(checkAllPages(stream, h));
    if (!reason.empty()) return reason;
    return "the reader stopped in the " + name + " after " +
           std::to_string(place.goodFills) + " fills" + unknown;
  }
  if (textLength > 0 && !stream.fits(MN0_TEXT_START_FC, text)) {
    return "the text runs past the end of the document";
  }
  std::string reason = bare(checkAllPages(stream, h));
  if (!reason.empty()) return reason;
  reason = checkObjectAnchors(stream, h, text);
  if (!reason.empty()) return reason;
  reason = bare(checkObjectRecords(stream, h));
  if (!reason.empty()) return reason;
  return "the reader stopped after text byte " + std::to_string(stopped) +
         " of " + std::to_string(text) + unknown;
}

namespace {

bool endsWithWps(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".wps";
}

}  // namespace

Identification identifyDocument(const std::string& containerPath,
                                const DocumentSource& source,
                                const std::string& name) {
  Identification id;
  uint8_t lead[8] = {};
  size_t count = 0;
  if (!leadingBytes(source, lead, count, id.reason)) {
    if (id.reason != "not a regular file") id.kind = FileKind::unreadable;
    return id;
  }
  if (count == 0) {
    id.reason = "the file is empty";
    return id;
  }
  if (!hasCompoundSignature({lead, count})) {
    id.reason = kNotCompound;
    return id;
  }
  Mn0Stream stream(containerPath, source);
  bool damagedFile = false;
  if (!stream.open()) {
    id.reason = stream.error();
    if (!stream.libraryLoaded()) {
      id.kind = FileKind::unreadable;
      return id;
    }
    if (stream.laterWorks()) {
      id.format = FormatId::worksLater;
      return id;
    }
    // A directory too damaged for the container to find "MN0" may still
    // name it.
    damagedFile = stream.damaged() || directoryNamesMn0(source);
  } else {
    uint16_t magic = 0;
    id.reason = checkMagic(stream, magic);
    if (id.reason.empty()) {
      id.kind = FileKind::works;
      id.format = magic == MN0_MAGIC_FE04 ? FormatId::works3 : FormatId::works4;
      return id;
    }
    // "MN0" is there but its first bytes cannot be read.
    damagedFile = stream.size() >= 2 && !stream.read(0, 2);
  }
  if (!damagedFile) return id;
  if (directoryNamesMn0(source) || endsWithWps(name)) {
    id.kind = FileKind::damaged;
  } else {
    id.reason = "a damaged compound file that could not be identified";
  }
  return id;
}

}  // namespace msw::host
