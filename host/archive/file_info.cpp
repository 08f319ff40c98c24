// --info: identification from the content, then one pass of the reader
// through the document model with a writer that only counts.
#include "host/archive/file_info.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "host/archive/container_look.h"
#include "host/archive/conversion.h"
#include "host/archive/format_record.h"
#include "host/archive/probe.h"
#include "host/model/document_model.h"
#include "host/output/sha256.h"
#include "host/plugin/host_services.h"
#include "host/writers/json_text.h"
#include "host/writers/json_writer.h"
#include "mswreader/mn0_format.h"

namespace msw::host {

namespace {

constexpr char kStream[] = MN0_STREAM_NAME;
const char* const kWorksMediaType = "application/vnd.ms-works";

uint32_t le16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// Unicode's White_Space characters: what separates words.
constexpr bool isSpace(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// ---------------------------------------------------------------------------
// What the file is, from the compound file and the head of "MN0".

enum class Kind {
  notCompound,
  damaged,
  compoundFile,
  worksLater,
  works3,
  works4
};

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::notCompound:
      return "not-compound";
    case Kind::damaged:
      return "damaged";
    case Kind::compoundFile:
      return "compound-file";
    case Kind::worksLater:
      return "works-later";
    case Kind::works3:
      return "works3";
    case Kind::works4:
      return "works4";
  }
  return "damaged";
}

struct Identity {
  Kind kind = Kind::notCompound;
  std::string reason;
  // Per object slot: the stream that holds its data, as far as the table
  // could be read.
  std::vector<std::string> objectStreams;
};

// Where each object's data lies; left short where the table cannot be read,
// which the reader itself then reports.
std::vector<std::string> objectStreams(ContainerLook& peek,
                                       const std::vector<uint8_t>& header) {
  std::vector<std::string> streams;
  uint32_t offset = le32(header.data() + MN0_HDR_OBJECT_TABLE_OFFSET);
  uint32_t length = le16(header.data() + MN0_HDR_OBJECT_TABLE_LENGTH);
  uint32_t count = objectTableCount(length);
  if (count == 0 || count > static_cast<uint32_t>(MN0_MAX_OBJECTS)) {
    return streams;
  }
  auto table = peek.read(offset, length);
  if (!table) return streams;
  const uint8_t* records = table->data() + MN0_OBJECT_LEAD_BYTES * (count + 1);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = records + MN0_OBJECT_RECORD_BYTES * i;
    uint32_t kind = le16(r + MN0_OBJECT_KIND);
    // The reader skips kinds it does not know.
    if (kind < 1 || kind > MN0_OBJECT_KIND_OWN_STREAM) continue;
    if (kind != MN0_OBJECT_KIND_OWN_STREAM) {
      streams.emplace_back(kStream);
      continue;
    }
    uint32_t dataOffset = le32(r + MN0_OBJECT_OFFSET);
    if (dataOffset > UINT32_MAX - MN0_OBJECT_STREAM_NUMBER_AT) break;
    auto number = peek.read(dataOffset + MN0_OBJECT_STREAM_NUMBER_AT, 1);
    if (!number) break;
    streams.push_back(MN0_OBJECT_STREAM_PREFIX + std::to_string((*number)[0]));
  }
  return streams;
}

Identity identify(const std::string& containerPath,
                  const DocumentSource& source, std::span<const uint8_t> lead) {
  Identity id;
  if (lead.empty()) {
    id.reason = "the file is empty";
    return id;
  }
  if (!hasCompoundSignature(lead)) {
    id.reason = kNotCompoundReason;
    return id;
  }
  // The one look that conversion's reasons come from too.
  ContainerLook peek(containerPath, source);
  const Mn0Look mn0 = lookAtMn0(peek);
  id.reason = mn0.reason;
  switch (mn0.state) {
    case Mn0Look::State::noLibrary:
    case Mn0Look::State::damagedFile:
    case Mn0Look::State::damagedStream:
      id.kind = Kind::damaged;
      return id;
    case Mn0Look::State::noStream:
      if (peek.namesLaterWorks()) {
        id.kind = Kind::worksLater;
        id.reason = "not read by this program";
        return id;
      }
      id.kind = Kind::compoundFile;
      return id;
    case Mn0Look::State::emptyStream:
    case Mn0Look::State::foreign:
      id.kind = Kind::compoundFile;
      return id;
    case Mn0Look::State::works3:
    case Mn0Look::State::works4:
      break;
  }
  auto head = peek.read(0, std::min(MN0_HEADER_BYTES, peek.size()));
  const uint32_t magic = mn0.magic;
  id.kind = magic == MN0_MAGIC_FE04 ? Kind::works3 : Kind::works4;
  if (head && head->size() == MN0_HEADER_BYTES)
    id.objectStreams = objectStreams(peek, *head);
  return id;
}

// ---------------------------------------------------------------------------
// The counting writer.

constexpr std::array<bool, 128> kAsciiSpace = [] {
  std::array<bool, 128> table{};
  for (uint32_t c = 0; c < 128; ++c) table[c] = isSpace(c);
  return table;
}();

struct FlowCounts {
  bool seen = false;
  uint64_t paragraphs = 0;
  uint64_t characters = 0;
  uint64_t words = 0;
  uint64_t lineBreaks = 0;
  uint64_t tabs = 0;
  uint64_t pageBreaks = 0;
  uint64_t pageNumberFields = 0;
  uint64_t dateFields = 0;
  uint64_t objects = 0;
  bool inWord = false;

  // One character of the text rendering.
  void character(uint32_t cp) {
    ++characters;
    if (isSpace(cp)) {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++words;
    }
  }
  // The model's text is valid UTF-8, so a lead byte tells the length.
  // ASCII, nearly all of it, goes through without branches.
  void text(std::string_view utf8) {
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const size_t n = utf8.size();
    uint64_t found = 0;
    bool within = inWord;
    size_t i = 0;
    while (i < n) {
      uint8_t c = p[i];
      if (c < 0x80) {
        bool space = kAsciiSpace[c];
        found += !space & !within;
        within = !space;
        ++characters;
        ++i;
        continue;
      }
      size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      length = std::min(length, n - i);
      uint32_t cp = c & (0x7Fu >> length);
      for (size_t k = 1; k < length; ++k) cp = cp << 6 | (p[i + k] & 0x3Fu);
      inWord = within;
      words += found;
      found = 0;
      character(cp);
      within = inWord;
      i += length;
    }
    inWord = within;
    words += found;
  }
};

struct ObjectSummary {
  long index = -1;
  bool read = false;
  uint64_t size = 0;
  MediaType type = MediaType::unknown;
  Size natural;
  std::string sha256;
  std::string error;
};

class CountingWriter : public ModelSink {
 public:
  // What a printed page would hold, noted beside the counts.
  void beginDocument(const DocumentInfo& documentInfo) override {
    geometry = PrintableGeometry(documentInfo, &adjusted);
    section_ = geometry.columns();
  }
  void columnsChange(Flow /*flow*/, const Columns& c) override {
    section_ = geometry.holdColumns(c, &adjusted);
  }
  void beginFlow(Flow flow) override {
    FlowCounts& c = counts[static_cast<size_t>(flow)];
    c.seen = true;
    c.inWord = false;
  }
  void paragraph(Flow flow, const Paragraph& p) override {
    FlowCounts& c = counts[static_cast<size_t>(flow)];
    ++c.paragraphs;
    const Columns columns = flow == Flow::main ? section_ : Columns{};
    const ParagraphProps& held =
        geometry.holdParagraph(p.props, columns, held_, &adjusted);
    for (const Span& span : p.spans) {
      geometry.holdFontSize(span.props.size, geometry.lineWidth(held, columns),
                            &adjusted);
    }
    for (const Inline& item : p.items) {
      // Each as the text rendering shows it.
      switch (item.kind) {
        case InlineKind::text:
          c.text(p.textOf(item));
          break;
        case InlineKind::tab:
          ++c.tabs;
          c.character('\t');
          break;
        case InlineKind::lineBreak:
          ++c.lineBreaks;
          c.character('\n');
          break;
        case InlineKind::pageBreak:
          ++c.pageBreaks;
          c.character('\f');
          break;
        case InlineKind::pageNumber:
          ++c.pageNumberFields;
          c.character('#');
          break;
        case InlineKind::date:
          ++c.dateFields;
          c.text(date);
          break;
        case InlineKind::object:
          ++c.objects;
          if (item.offset < p.objects.size()) add(p.objects[item.offset]);
          break;
        case InlineKind::headerAnchor:
        case InlineKind::footerAnchor:
          break;
      }
    }
    // A paragraph split where a section ends is not a line end.
    if (p.ended) c.inWord = false;
  }
  void endDocument(const DocumentInfo& documentInfo) override {
    info = documentInfo;
  }

  std::string date;
  FlowCounts counts[3];
  std::vector<ObjectSummary> objects;
  DocumentInfo info;
  PrintableGeometry geometry;
  PrintAdjustments adjusted;

 private:
  Columns section_;
  ParagraphProps held_;
  void add(const ObjectInfo& o) {
    ObjectSummary s;
    s.index = o.index;
    s.read = o.read;
    s.error = o.error;
    if (o.read) {
      s.size = o.data.size();
      s.type = o.type;
      s.natural = o.natural;
      s.sha256 = sha256Hex(o.data);
    }
    objects.push_back(std::move(s));
  }
};

// ---------------------------------------------------------------------------
// The JSON line.

void appendCounts(std::string& out, const FlowCounts& c) {
  if (!c.seen) {
    out += "null";
    return;
  }
  struct Field {
    const char* name;
    uint64_t value;
  };
  const Field fields[] = {
      {"paragraphs", c.paragraphs},
      {"characters", c.characters},
      {"words", c.words},
      {"lineBreaks", c.lineBreaks},
      {"tabs", c.tabs},
      {"pageBreaks", c.pageBreaks},
      {"pageNumberFields", c.pageNumberFields},
      {"dateFields", c.dateFields},
      {"objects", c.objects},
  };
  out += '{';
  bool first = true;
  for (const Field& f : fields) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += f.name;
    out += "\":";
    out += std::to_string(f.value);
  }
  out += '}';
}

void appendObjects(std::string& out, const std::vector<ObjectSummary>& objects,
                   const std::vector<std::string>& streams) {
  out += '[';
  for (size_t i = 0; i < objects.size(); ++i) {
    const ObjectSummary& o = objects[i];
    if (i > 0) out += ',';
    out += "{\"index\":";
    out += o.index < 0 ? "null" : std::to_string(o.index);
    // Slots past the accepted records hold nothing, inside "MN0".
    std::string stream = kStream;
    if (o.index >= 0 && static_cast<size_t>(o.index) < streams.size()) {
      stream = streams[static_cast<size_t>(o.index)];
    }
    out += ",\"storage\":";
    out += stream == kStream ? "\"in-document\"" : "\"own-stream\"";
    out += ",\"stream\":";
    appendJsonString(out, stream);
    out += ",\"read\":";
    out += o.read ? "true" : "false";
    if (o.read) {
      out += ",\"size\":" + std::to_string(o.size) + ",\"mediaType\":";
      appendJsonString(out, mediaTypeName(o.type));
      out += ",\"natural\":";
      if (o.natural.width > 0 && o.natural.height > 0) {
        out += "{\"width\":" + std::to_string(o.natural.width) +
               ",\"height\":" + std::to_string(o.natural.height) + "}";
      } else {
        out += "null";
      }
      out += ",\"sha256\":\"" + o.sha256 + "\"";
    } else {
      out +=
          ",\"size\":null,\"mediaType\":null,\"natural\":null,"
          "\"sha256\":null";
    }
    out += ",\"error\":";
    if (o.error.empty()) {
      out += "null";
    } else {
      appendJsonString(out, o.error);
    }
    out += '}';
  }
  out += ']';
}

// The input's size and digest, and its first bytes.
bool readInput(const DocumentSource& source, uint64_t& size,
               std::string& sha256, std::vector<uint8_t>& lead,
               std::string& error) {
  if (source.inMemory) {
    size = source.memory.size();
    sha256 = sha256Hex(source.memory);
    lead.assign(source.memory.begin(),
                source.memory.begin() +
                    static_cast<std::ptrdiff_t>(std::min<size_t>(8, size)));
    return true;
  }
  // The check conversion makes first: a FIFO or a device is refused before
  // anything waits on it or reads it without end.
  uint8_t bytes[8] = {};
  size_t count = 0;
  if (!leadingBytes(source, bytes, count, error)) return false;
  lead.assign(bytes, bytes + count);
  return sha256File(source.path, sha256, size, &error);
}

}  // namespace

FileInfo fileInfo(const ReaderPlugin& plugin, const std::string& containerPath,
                  const std::string& path, const DocumentSource& source,
                  const InfoOptions& options, FillBuffer* buffer) {
  const CodePage& codePage =
      options.codePage != nullptr ? *options.codePage : CodePage::windows1252();
  FileInfo result;
  std::string out = "{\"schema\":\"mswreader.info\",\"schemaVersion\":1,";
  out += "\"input\":{\"path\":" + jsonPath(path);

  uint64_t size = 0;
  std::string sha256, error;
  std::vector<uint8_t> lead;
  std::string kind, reason;
  const char* variant = nullptr;
  const char* mediaType = nullptr;
  FormatId format = FormatId::none;
  std::optional<CountingWriter> counted;
  std::vector<std::string> streams;
  std::vector<std::string> warnings;

  if (!readInput(source, size, sha256, lead, error)) {
    out += ",\"size\":null,\"sha256\":null}";
    kind = "unreadable";
    reason = error;
  } else {
    out +=
        ",\"size\":" + std::to_string(size) + ",\"sha256\":\"" + sha256 + "\"}";
    Identity id = identify(containerPath, source, lead);
    kind = kindName(id.kind);
    reason = id.reason;
    streams = std::move(id.objectStreams);
    mediaType = id.kind == Kind::notCompound ? "application/octet-stream"
                                             : "application/x-ole-storage";
    if (id.kind == Kind::worksLater) format = FormatId::worksLater;
    if (id.kind == Kind::works3 || id.kind == Kind::works4) {
      format = id.kind == Kind::works3 ? FormatId::works3 : FormatId::works4;
      variant = kind == "works3" ? "works3" : "works4";
      mediaType = kWorksMediaType;
      counted.emplace();
      counted->date = options.date;
      DocumentModel model(*counted, ModelOptions{&codePage, options.date});
      DriverOptions d;
      d.readHeader = d.readFooter = d.readObjects = true;
      // A header or footer that cannot be read is damage to report, not a
      // document to count in part.
      d.headerFooterRequired = true;
      DriverResult r = buffer != nullptr
                           ? convertDocument(plugin, source, model, d, *buffer)
                           : convertDocument(plugin, source, model, d);
      warnings = r.warnings;
      if (!r.ok()) {
        // What was counted up to the damage would pass for the whole.
        counted.reset();
        kind = "damaged";
        reason = r.message;
      }
    }
  }
  result.kind = kind;
  result.reason = reason;
  result.format = format;
  if (kind != "unreadable") {
    result.size = size;
    result.sha256 = sha256;
  }

  out += ",\"kind\":";
  appendJsonString(out, kind);
  out += ",\"variant\":";
  out += variant == nullptr ? "null" : std::string("\"") + variant + "\"";
  out += ",\"reason\":";
  if (reason.empty()) {
    out += "null";
  } else {
    appendJsonString(out, reason);
  }
  out += ",\"mediaType\":";
  out += mediaType == nullptr ? "null" : std::string("\"") + mediaType + "\"";
  out += ",\"codePage\":";
  appendJsonString(out, codePage.name());
  out += ",\"format\":";
  out += formatRecordJson(format);
  if (counted) {
    const DocumentInfo& info = counted->info;
    out += ",\"document\":{\"page\":";
    appendPageJson(out, info.page);
    out += ",\"columns\":";
    appendColumnsJson(out, info.columns);
    out += ",\"header\":";
    appendHeaderFooterJson(out, info, Flow::header);
    out += ",\"footer\":";
    appendHeaderFooterJson(out, info, Flow::footer);
    out += ",\"fonts\":";
    appendFontsJson(out, info);
    out += ",\"faces\":";
    appendFacesJson(out, info);
    out += ",\"savedDate\":";
    appendSavedDateJson(out, savedDate(plugin, source));
    out += ",\"printable\":";
    appendPrintableJson(out, counted->geometry);
    out += ",\"adjustedForPrinting\":";
    appendAdjustmentsJson(out, counted->adjusted);
    out += "},\"counts\":{\"main\":";
    appendCounts(out, counted->counts[static_cast<size_t>(Flow::main)]);
    out += ",\"header\":";
    appendCounts(out, counted->counts[static_cast<size_t>(Flow::header)]);
    out += ",\"footer\":";
    appendCounts(out, counted->counts[static_cast<size_t>(Flow::footer)]);
    out += "},\"objects\":";
    std::stable_sort(counted->objects.begin(), counted->objects.end(),
                     [](const ObjectSummary& a, const ObjectSummary& b) {
                       return static_cast<unsigned long>(a.index) <
                              static_cast<unsigned long>(b.index);
                     });
    appendObjects(out, counted->objects, streams);
  } else {
    out += ",\"document\":null,\"counts\":null,\"objects\":null";
  }
  out += ",\"warnings\":[";
  for (size_t i = 0; i < warnings.size(); ++i) {
    if (i > 0) out += ',';
    appendJsonString(out, warnings[i]);
  }
  out += "]}";
  result.json = std::move(out);
  return result;
}

FileInfo unreadableInfo(const std::string& path, const std::string& reason,
                        const InfoOptions& options, const char* kind) {
  // Refused at its first bytes, as a file of them is known by them.
  const bool notCompound = reason == kNotCompoundReason;
  if (notCompound) kind = "not-compound";
  const CodePage& codePage =
      options.codePage != nullptr ? *options.codePage : CodePage::windows1252();
  FileInfo result;
  result.kind = kind;
  result.reason = reason;
  result.json =
      "{\"schema\":\"mswreader.info\",\"schemaVersion\":1,"
      "\"input\":{\"path\":" +
      jsonPath(path) + ",\"size\":null,\"sha256\":null},\"kind\":";
  appendJsonString(result.json, kind);
  result.json += ",\"variant\":null,\"reason\":";
  appendJsonString(result.json, reason);
  result.json += notCompound ? ",\"mediaType\":\"application/octet-stream\""
                             : ",\"mediaType\":null";
  result.json += ",\"codePage\":";
  appendJsonString(result.json, codePage.name());
  result.json += ",\"format\":null";
  result.json +=
      ",\"document\":null,\"counts\":null,\"objects\":null,"
      "\"warnings\":[]}";
  return result;
}

}  // namespace msw::host
