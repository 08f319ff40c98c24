// Repaired copies for --salvage.
#include "host/archive/salvage.h"

#include <cstring>

#include "host/plugin/host_services.h"
#include "host/tokens/document_driver.h"
#include "mswreader/mn0_format.h"

namespace msw::host {

namespace {

// The header fields that say where things are, under short names.
constexpr uint32_t kHeaderBytes = MN0_HEADER_BYTES;
constexpr uint16_t kMagicWorks3 = MN0_MAGIC_FE04;
constexpr uint16_t kMagicWorks4 = MN0_MAGIC_FE06;
constexpr uint32_t kTextLengthFirst = MN0_HDR_TEXT_FIRST_TERM;
constexpr uint32_t kTextLengthSecond = MN0_HDR_TEXT_SECOND_TERM;
constexpr uint32_t kLayoutPresent = MN0_HDR_LAYOUT_PRESENT;
constexpr uint32_t kLayoutLength = MN0_HDR_LAYOUT_BLOCK_LENGTH;
constexpr uint32_t kLayoutOffset = MN0_HDR_LAYOUT_BLOCK_OFFSET;
constexpr uint32_t kEndRecordBase = MN0_HDR_END_RECORD_BASE;
constexpr uint32_t kEndRecordDelta = MN0_HDR_END_RECORD_ADD;
constexpr uint32_t kEndRecordBytes = MN0_END_RECORD_BYTES;

// An object table of as many records as the reader takes, each an empty
// object inside "MN0" (kind 1, no bytes): the places of objects whose table
// was lost still find an entry, so the text goes on past them.
constexpr uint32_t kMaxObjects = MN0_MAX_OBJECTS;
constexpr uint32_t kObjectRecordBytes = MN0_OBJECT_RECORD_BYTES;
constexpr uint32_t kObjectTableAt = MN0_HDR_OBJECT_TABLE_OFFSET;
constexpr uint32_t kObjectTableLengthAt = MN0_HDR_OBJECT_TABLE_LENGTH;
constexpr uint16_t kEmptyObjectKind = 1;

// A table the header places: its u32 offset, its u16 length.
struct PlacedTable {
  uint32_t offsetAt;
  uint32_t lengthAt;
  const char* name;
};
constexpr PlacedTable kTables[] = {
    {MN0_HDR_CHAR_BIN_OFFSET, MN0_HDR_CHAR_BIN_LENGTH,
     "the character formatting"},
    {MN0_HDR_PARA_BIN_OFFSET, MN0_HDR_PARA_BIN_LENGTH,
     "the paragraph formatting"},
    {MN0_HDR_FONT_TABLE_OFFSET, MN0_HDR_FONT_TABLE_LENGTH, "the font table"},
    {kObjectTableAt, kObjectTableLengthAt, "the object table"},
    {MN0_HDR_HEADER_BLOCK_OFFSET, MN0_HDR_HEADER_BLOCK_LENGTH,
     "the header block"},
    {MN0_HDR_FOOTER_BLOCK_OFFSET, MN0_HDR_FOOTER_BLOCK_LENGTH,
     "the footer block"},
};

uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 2; ++i) b[at + i] = static_cast<uint8_t>(v >> 8 * i);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> 8 * i);
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// The compound file: version 3, 512-byte sectors.
constexpr uint32_t kSectorShift = 9;
constexpr uint32_t kSectorBytes = 1u << kSectorShift;
constexpr uint32_t kLinksPerSector = kSectorBytes / 4;
constexpr uint32_t kHeaderDifat = 109;
constexpr uint32_t kMiniBytes = 64;
constexpr uint32_t kMiniCutoff = 4096;
constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kFree = 0xFFFFFFFFu;
constexpr uint32_t kFatMark = 0xFFFFFFFDu;
constexpr uint32_t kDifatMark = 0xFFFFFFFCu;
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0,
                                   0xA1, 0xB1, 0x1A, 0xE1};

uint32_t ceilDiv(uint64_t n, uint64_t d) {
  return static_cast<uint32_t>((n + d - 1) / d);
}

size_t sectorAt(uint32_t sector) {
  return (static_cast<size_t>(sector) + 1) * kSectorBytes;
}

void putEntry(std::vector<uint8_t>& file, size_t at, const char* name,
              uint8_t type, uint32_t child, uint32_t start, uint32_t size) {
  size_t units = std::strlen(name);
  for (size_t i = 0; i < units; ++i) {
    put16(file, at + 2 * i, static_cast<uint8_t>(name[i]));
  }
  put16(file, at + 0x40, static_cast<uint32_t>(2 * (units + 1)));
  file[at + 0x42] = type;
  file[at + 0x43] = 1;  // black
  put32(file, at + 0x44, kFree);
  put32(file, at + 0x48, kFree);
  put32(file, at + 0x4C, child);
  put32(file, at + 0x74, start);
  put32(file, at + 0x78, size);
}

}  // namespace

bool salvageStream(const SharedLibrary& container, const DocumentSource& source,
                   SalvagedStream& out, std::string* error) {
  ContainerSalvageFn salvage = containerSalvageEntry(container);
  if (salvage == nullptr) {
    *error = "the container library cannot salvage a stream";
    return false;
  }
  // The stream is read whole into the host's memory, so the limit grows
  // with the file.
  Services services("");
  services.setLimit(Services::kDefaultLimit + sourceSize(source));
  ContainerSource record = source.record();
  ContainerSalvage result{};
  int32_t code = salvage(&record, services.memory(), "MN0", &result);
  out = SalvagedStream{};
  if (result.data != nullptr) {
    const uint8_t* data = static_cast<const uint8_t*>(result.data);
    out.bytes.assign(data, data + result.recovered);
    services.memory()->free(services.memory(), result.data);
  }
  out.stated = result.stated;
  std::string reason(result.reason,
                     strnlen(result.reason, sizeof result.reason));
  if (code != MSW_CONTAINER_OK) out.damage = reason;
  if (out.bytes.empty()) {
    *error = code == MSW_CONTAINER_NO_STREAM
                 ? std::string("it has no \"MN0\" stream")
                 : "nothing of its \"MN0\" stream can be read: " + reason;
    return false;
  }
  return true;
}

bool cutText(std::vector<uint8_t>& mn0, uint32_t textBytes) {
  if (mn0.size() <= kHeaderBytes) return false;
  const uint32_t first = u32(mn0, kTextLengthFirst);
  const int64_t textLength =
      static_cast<int64_t>(u32(mn0, kTextLengthSecond)) - 1 - first;
  if (textLength <= static_cast<int64_t>(textBytes)) return false;
  put32(mn0, kTextLengthSecond, first + 1 + textBytes);
  return true;
}

bool repairStream(std::vector<uint8_t>& mn0, Repair repair,
                  std::vector<std::string>& notes) {
  // The main text starts after the header; without a byte of it there is
  // nothing to give.
  if (mn0.size() <= kHeaderBytes || mn0.size() > 0xFFFFFFFFu - 64) return false;
  const uint16_t magic = u16(mn0, 0);
  if (magic != kMagicWorks3 && magic != kMagicWorks4) return false;
  const uint32_t size = static_cast<uint32_t>(mn0.size());

  const uint32_t first = u32(mn0, kTextLengthFirst);
  const int32_t textLength =
      static_cast<int32_t>(u32(mn0, kTextLengthSecond) - 1 - first);
  if (textLength > 0 &&
      static_cast<uint32_t>(textLength) > size - kHeaderBytes) {
    const uint32_t have = size - kHeaderBytes;
    put32(mn0, kTextLengthSecond, first + 1 + have);
    notes.push_back("its text is cut " +
                    std::to_string(static_cast<uint32_t>(textLength) - have) +
                    " bytes short");
  }

  std::vector<std::string> past;
  std::vector<std::string> dropped;
  bool placeholders = false;
  auto fits = [size](uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
  };
  for (const PlacedTable& t : kTables) {
    const uint32_t length = u16(mn0, t.lengthAt);
    if (length == 0) continue;
    const bool outside = !fits(u32(mn0, t.offsetAt), length);
    // The object table stays with the text: without it an object's place
    // in the text stops the conversion there.
    const bool objects = t.offsetAt == kObjectTableAt;
    const bool drop = repair == Repair::textOnly ||
                      (repair == Repair::textAndObjects && !objects);
    if (!outside && !drop) continue;
    (outside ? past : dropped).push_back(t.name);
    put32(mn0, t.offsetAt, 0);
    put16(mn0, t.lengthAt, 0);
    placeholders = placeholders || objects;
  }
  if (magic == kMagicWorks4) {
    if (u16(mn0, kLayoutPresent) != 0) {
      const uint32_t length = u16(mn0, kLayoutLength);
      const uint32_t offset = u32(mn0, kLayoutOffset);
      const bool outside = length == 0 || offset == 0 || !fits(offset, length);
      if (outside || repair != Repair::mended) {
        (outside ? past : dropped).push_back("the page layout");
        put16(mn0, kLayoutPresent, 0);
      }
    }
    // Opening reads the end record; one that is gone is put back as
    // saying "no header, no footer", after what was read.
    const uint32_t at = u32(mn0, kEndRecordBase) + u16(mn0, kEndRecordDelta) -
                        MN0_END_RECORD_BACK;
    if (!fits(at, kEndRecordBytes)) {
      past.push_back("the header and footer ends");
      put32(mn0, kEndRecordBase, static_cast<uint32_t>(mn0.size()));
      put16(mn0, kEndRecordDelta, MN0_END_RECORD_BACK);
      const uint32_t end = static_cast<uint32_t>(mn0.size());
      mn0.resize(mn0.size() + kEndRecordBytes);
      put32(mn0, end + MN0_END_RECORD_HEADER, MN0_END_ABSENT);
      put32(mn0, end + MN0_END_RECORD_FOOTER, MN0_END_ABSENT);
    }
  }
  if (placeholders) {
    const uint32_t at = static_cast<uint32_t>(mn0.size());
    const uint32_t length = MN0_OBJECT_LEAD_BYTES * (kMaxObjects + 1) +
                            kObjectRecordBytes * kMaxObjects;
    mn0.resize(mn0.size() + length, 0);
    for (uint32_t k = 0; k < kMaxObjects; ++k) {
      put16(mn0,
            at + MN0_OBJECT_LEAD_BYTES * (kMaxObjects + 1) +
                kObjectRecordBytes * k,
            kEmptyObjectKind);
    }
    put32(mn0, kObjectTableAt, at);
    put16(mn0, kObjectTableLengthAt, length);
  }
  if (!past.empty()) {
    notes.push_back("left out as lying past what was read: " + listed(past));
  }
  if (!dropped.empty()) {
    notes.push_back("left out so that its text could be read: " +
                    listed(dropped));
  }
  if (placeholders) notes.push_back("its objects are left empty");
  return true;
}

std::vector<uint8_t> compoundFileWith(const std::vector<uint8_t>& mn0) {
  const uint64_t size = mn0.size();
  const bool mini = size < kMiniCutoff;
  const uint32_t miniUnits = mini ? ceilDiv(size, kMiniBytes) : 0;
  const uint32_t miniFatSectors =
      ceilDiv(uint64_t{miniUnits} * 4, kSectorBytes);
  const uint32_t miniStreamSectors =
      ceilDiv(uint64_t{miniUnits} * kMiniBytes, kSectorBytes);
  const uint32_t streamSectors = mini ? 0 : ceilDiv(size, kSectorBytes);
  const uint32_t content =
      1 + miniFatSectors + miniStreamSectors + streamSectors;
  // The FAT covers itself and the DIFAT too.
  uint32_t fat = 1;
  uint32_t difat = 0;
  for (;;) {
    uint32_t needFat =
        ceilDiv(uint64_t{fat} + difat + content, kLinksPerSector);
    uint32_t needDifat =
        needFat > kHeaderDifat
            ? ceilDiv(needFat - kHeaderDifat, kLinksPerSector - 1)
            : 0;
    if (needFat == fat && needDifat == difat) break;
    fat = needFat;
    difat = needDifat;
  }
  const uint32_t dir = fat + difat;
  const uint32_t miniFat = dir + 1;
  const uint32_t miniStream = miniFat + miniFatSectors;
  const uint32_t stream = miniStream + miniStreamSectors;
  const uint32_t total = stream + streamSectors;

  std::vector<uint8_t> file(sectorAt(total), 0);
  std::vector<uint32_t> links(size_t{fat} * kLinksPerSector, kFree);
  for (uint32_t i = 0; i < fat; ++i) links[i] = kFatMark;
  for (uint32_t i = 0; i < difat; ++i) links[fat + i] = kDifatMark;
  auto chain = [&links](uint32_t start, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
      links[start + k] = k + 1 < count ? start + k + 1 : kEndOfChain;
    }
  };
  chain(dir, 1);
  chain(miniFat, miniFatSectors);
  chain(miniStream, miniStreamSectors);
  chain(stream, streamSectors);
  for (size_t i = 0; i < links.size(); ++i) {
    put32(file, sectorAt(0) + 4 * i, links[i]);
  }

  std::memcpy(file.data(), kSignature, sizeof kSignature);
  put16(file, 0x18, 0x003E);
  put16(file, 0x1A, 3);
  put16(file, 0x1C, 0xFFFE);
  put16(file, 0x1E, kSectorShift);
  put16(file, 0x20, 6);
  put32(file, 0x2C, fat);
  put32(file, 0x30, dir);
  put32(file, 0x38, kMiniCutoff);
  put32(file, 0x3C, miniFatSectors != 0 ? miniFat : kEndOfChain);
  put32(file, 0x40, miniFatSectors);
  put32(file, 0x44, difat != 0 ? fat : kEndOfChain);
  put32(file, 0x48, difat);
  for (uint32_t i = 0; i < kHeaderDifat; ++i) {
    put32(file, 0x4C + 4 * i, i < fat ? i : kFree);
  }
  // The rest of the FAT's list, chained through each DIFAT sector's last
  // link.
  for (uint32_t d = 0; d < difat; ++d) {
    const size_t at = sectorAt(fat + d);
    for (uint32_t k = 0; k + 1 < kLinksPerSector; ++k) {
      const uint64_t listedFat =
          kHeaderDifat + uint64_t{d} * (kLinksPerSector - 1) + k;
      put32(file, at + 4 * k,
            listedFat < fat ? static_cast<uint32_t>(listedFat) : kFree);
    }
    put32(file, at + 4 * (kLinksPerSector - 1),
          d + 1 < difat ? fat + d + 1 : kEndOfChain);
  }

  const size_t entries = sectorAt(dir);
  putEntry(file, entries, "Root Entry", 5, 1,
           miniStreamSectors != 0 ? miniStream : kEndOfChain,
           miniUnits * kMiniBytes);
  putEntry(file, entries + 128, "MN0", 2, kFree, mini ? 0 : stream,
           static_cast<uint32_t>(size));
  for (size_t unused = 2; unused < kSectorBytes / 128; ++unused) {
    for (size_t link = 0x44; link < 0x50; ++link) {
      file[entries + 128 * unused + link] = 0xFF;
    }
  }
  if (mini) {
    for (uint32_t m = 0; m < miniUnits; ++m) {
      put32(file, sectorAt(miniFat) + 4 * m,
            m + 1 < miniUnits ? m + 1 : kEndOfChain);
    }
    for (uint32_t m = miniUnits; m < miniFatSectors * kLinksPerSector; ++m) {
      put32(file, sectorAt(miniFat) + 4 * m, kFree);
    }
  }
  if (size != 0) {
    std::memcpy(file.data() + sectorAt(mini ? miniStream : stream), mn0.data(),
                static_cast<size_t>(size));
  }
  return file;
}

}  // namespace msw::host
