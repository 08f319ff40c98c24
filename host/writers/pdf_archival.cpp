#include "host/writers/pdf_archival.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>

#include "host/output/sha256.h"
#include "host/writers/xml_text.h"

namespace msw::host {

namespace {

// ICC header bytes 24..35: the date and time the profile was made.
constexpr size_t kIccDateOffset = 24;
constexpr size_t kIccDateBytes = 12;

std::string xmlEscaped(const std::string& s) {
  std::string out;
  appendXmlEscaped(out, s);
  return out;
}

// YYYY-MM-DDTHH:MM:SSZ as D:YYYYMMDDHHMMSSZ; "" when it is not that form.
std::string pdfDate(const std::string& iso) {
  if (iso.size() != 20 || iso[4] != '-' || iso[7] != '-' || iso[10] != 'T' ||
      iso[13] != ':' || iso[16] != ':' || iso[19] != 'Z') {
    return "";
  }
  std::string d = "D:";
  for (char c : iso) {
    if (c >= '0' && c <= '9') d.push_back(c);
  }
  return d.size() == 16 ? d + "Z" : "";
}

std::string xmpPacket(const ArchivalInfo& info, bool dated) {
  std::string x =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\"\n"
      "  xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"\n"
      "  xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      "  xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
      "  xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
      "<pdfaid:part>2</pdfaid:part>\n"
      "<pdfaid:conformance>U</pdfaid:conformance>\n"
      "<dc:format>application/pdf</dc:format>\n";
  x += "<pdf:Producer>" + xmlEscaped(info.producer) + "</pdf:Producer>\n";
  if (!info.title.empty()) {
    x += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
         xmlEscaped(info.title) + "</rdf:li></rdf:Alt></dc:title>\n";
  }
  if (dated) {
    x += "<xmp:CreateDate>" + info.savedDate + "</xmp:CreateDate>\n";
    x += "<xmp:ModifyDate>" + info.savedDate + "</xmp:ModifyDate>\n";
  }
  x += "</rdf:Description>\n"
       "</rdf:RDF>\n"
       "</x:xmpmeta>\n"
       "<?xpacket end=\"w\"?>";
  return x;
}

}  // namespace

namespace {

std::vector<uint8_t> makeSrgbProfile() {
  std::vector<uint8_t> bytes;
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  if (profile == nullptr) return bytes;
  // Version 2: what every PDF/A reader takes for an output intent.
  cmsSetProfileVersion(profile, 2.1);
  cmsUInt32Number size = 0;
  if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 128) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  cmsCloseProfile(profile);
  // Little CMS stamps the clock into the header; the profile is the same
  // whenever it is made.
  if (bytes.size() > kIccDateOffset + kIccDateBytes) {
    std::memset(bytes.data() + kIccDateOffset, 0, kIccDateBytes);
  }
  return bytes;
}

}  // namespace

std::vector<uint8_t> srgbProfile() {
  // The same bytes every time: made once.
  static const std::vector<uint8_t> profile = makeSrgbProfile();
  return profile;
}

namespace {

// Cairo's file, read back: each object's place from its cross-reference
// table, the catalog and the document information from its trailer.
struct CairoFile {
  struct Object {
    uint64_t offset = 0;
    uint32_t number = 0;
  };
  std::vector<Object> objects;  // in file order
  uint64_t xref = 0;            // where the objects end
  uint32_t size = 0;            // the trailer's /Size
  uint32_t root = 0, info = 0;
};

// The last `n` bytes of the file (all when shorter).
bool readTail(std::FILE* f, size_t n, std::string& tail, uint64_t& size) {
  if (std::fseek(f, 0, SEEK_END) != 0) return false;
  long end = std::ftell(f);
  if (end < 0) return false;
  size = static_cast<uint64_t>(end);
  const long from = end > static_cast<long>(n) ? end - static_cast<long>(n) : 0;
  if (std::fseek(f, from, SEEK_SET) != 0) return false;
  tail.resize(static_cast<size_t>(end - from));
  return std::fread(tail.data(), 1, tail.size(), f) == tail.size();
}

uint32_t referenceAfter(const std::string& text, const char* key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return 0;
  return static_cast<uint32_t>(
      std::strtoul(text.c_str() + at + std::strlen(key), nullptr, 10));
}

bool readCairoFile(std::FILE* f, CairoFile& file, std::string& error) {
  error = "cannot read back the pages' cross-reference table";
  std::string tail;
  uint64_t fileSize = 0;
  if (!readTail(f, 4096, tail, fileSize)) return false;
  size_t start = tail.rfind("startxref");
  if (start == std::string::npos) return false;
  file.xref = std::strtoull(tail.c_str() + start + 9, nullptr, 10);
  if (file.xref == 0 || file.xref >= fileSize) return false;
  if (std::fseek(f, static_cast<long>(file.xref), SEEK_SET) != 0) return false;
  char line[256];
  if (std::fgets(line, sizeof line, f) == nullptr ||
      std::strncmp(line, "xref", 4) != 0) {
    return false;
  }
  // Subsections of "first count" and count 20-byte entries, then the
  // trailer.
  std::string trailer;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "trailer", 7) == 0) {
      trailer = line;
      while (std::fgets(line, sizeof line, f) != nullptr) trailer += line;
      break;
    }
    unsigned long first = 0, count = 0;
    if (std::sscanf(line, "%lu %lu", &first, &count) != 2 ||
        count > (uint64_t{1} << 24)) {
      return false;
    }
    for (unsigned long i = 0; i < count; ++i) {
      char entry[21];
      if (std::fread(entry, 1, 20, f) != 20) return false;
      entry[20] = 0;
      if (entry[17] == 'n') {
        file.objects.push_back({std::strtoull(entry, nullptr, 10),
                                static_cast<uint32_t>(first + i)});
      }
    }
  }
  file.size = referenceAfter(trailer, "/Size");
  file.root = referenceAfter(trailer, "/Root");
  file.info = referenceAfter(trailer, "/Info");
  if (file.size == 0 || file.root == 0 || file.objects.empty()) return false;
  std::sort(file.objects.begin(), file.objects.end(),
            [](const CairoFile::Object& a, const CairoFile::Object& b) {
              return a.offset < b.offset;
            });
  for (const CairoFile::Object& o : file.objects) {
    if (o.offset >= file.xref || o.number >= file.size) return false;
  }
  error.clear();
  return true;
}

// A PDF text string: literal where it is printable ASCII, else UTF-16BE.
std::string pdfString(const std::string& utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c >= 0x20 && c < 0x7F;
  if (ascii) {
    std::string out = "(";
    for (char c : utf8) {
      if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out + ")";
  }
  std::string out = "<FEFF";
  auto hex16 = [&out](uint32_t unit) {
    char h[8];
    std::snprintf(h, sizeof h, "%04X", unit);
    out += h;
  };
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = 0xFFFD;
    size_t n = c < 0x80         ? 1
               : (c >> 5) == 6  ? 2
               : (c >> 4) == 14 ? 3
               : (c >> 3) == 30 ? 4
                                : 1;
    if (n > 1 && i + n <= utf8.size()) {
      cp = c & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) {
        cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      }
    } else if (n == 1 && c < 0x80) {
      cp = c;
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      hex16(0xD800 + (cp >> 10));
      hex16(0xDC00 + (cp & 0x3FF));
    } else {
      hex16(cp);
    }
  }
  return out + ">";
}

// Writes to the output, counting and hashing what goes out.
class Sink {
 public:
  explicit Sink(Output& out) : out_(out) {}
  bool put(std::string_view bytes) {
    if (!ok_) return false;
    hash_.update(bytes);
    written_ += bytes.size();
    ok_ = bytes.empty() || out_.write(bytes);
    return ok_;
  }
  uint64_t written() const { return written_; }
  bool ok() const { return ok_; }
  Sha256::Digest digest() { return hash_.final(); }

 private:
  Output& out_;
  Sha256 hash_;
  uint64_t written_ = 0;
  bool ok_ = true;
};

}  // namespace

bool finishArchival(std::FILE* pages, Output& out, const ArchivalInfo& info,
                    std::string& error) {
  CairoFile file;
  if (!readCairoFile(pages, file, error)) return false;
  std::vector<uint64_t> offsets(file.size + 4, 0);
  const uint32_t metadata = file.size, profile = file.size + 1,
                 intent = file.size + 2;
  uint32_t docInfo = file.info != 0 ? file.info : file.size + 3;
  const uint32_t size = file.info != 0 ? file.size + 3 : file.size + 4;

  Sink sink(out);
  // A binary comment line after the header, as PDF/A asks.
  sink.put("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
  std::vector<char> buffer(64 * 1024);
  for (size_t i = 0; i < file.objects.size(); ++i) {
    const CairoFile::Object& o = file.objects[i];
    const uint64_t end =
        i + 1 < file.objects.size() ? file.objects[i + 1].offset : file.xref;
    if (o.number == file.info) continue;  // replaced below
    if (std::fseek(pages, static_cast<long>(o.offset), SEEK_SET) != 0) {
      error = "cannot read back the pages";
      return false;
    }
    offsets[o.number] = sink.written();
    if (o.number == file.root) {
      std::string catalog(end - o.offset, '\0');
      size_t close = std::string::npos;
      if (std::fread(catalog.data(), 1, catalog.size(), pages) ==
          catalog.size()) {
        size_t endobj = catalog.rfind("endobj");
        if (endobj != std::string::npos) close = catalog.rfind(">>", endobj);
      }
      if (close == std::string::npos) {
        error = "cannot read back the pages' catalog";
        return false;
      }
      catalog.insert(close, "/Metadata " + std::to_string(metadata) +
                                " 0 R\n   /OutputIntents [" +
                                std::to_string(intent) + " 0 R]\n");
      sink.put(catalog);
      continue;
    }
    for (uint64_t left = end - o.offset; left > 0;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
      if (std::fread(buffer.data(), 1, n, pages) != n) {
        error = "cannot read back the pages";
        return false;
      }
      sink.put(std::string_view(buffer.data(), n));
      left -= n;
    }
  }

  const std::string date = pdfDate(info.savedDate);
  const bool dated = !date.empty();
  offsets[docInfo] = sink.written();
  std::string d = std::to_string(docInfo) + " 0 obj\n<< /Producer " +
                  pdfString(info.producer);
  if (!info.title.empty()) d += "\n   /Title " + pdfString(info.title);
  if (dated) {
    d += "\n   /CreationDate (" + date + ")\n   /ModDate (" + date + ")";
  }
  sink.put(d + "\n>>\nendobj\n");

  // Metadata streams stay uncompressed, for readers that look for them.
  const std::string xmp = xmpPacket(info, dated);
  offsets[metadata] = sink.written();
  sink.put(std::to_string(metadata) +
           " 0 obj\n<< /Type /Metadata /Subtype /XML /Length " +
           std::to_string(xmp.size()) + " >>\nstream\n" + xmp +
           "\nendstream\nendobj\n");
  std::vector<uint8_t> icc = srgbProfile();
  if (icc.empty()) {
    error = "cannot make the sRGB profile of the output intent";
    return false;
  }
  offsets[profile] = sink.written();
  sink.put(std::to_string(profile) + " 0 obj\n<< /N 3 /Length " +
           std::to_string(icc.size()) + " >>\nstream\n");
  sink.put(
      std::string_view(reinterpret_cast<const char*>(icc.data()), icc.size()));
  sink.put("\nendstream\nendobj\n");
  offsets[intent] = sink.written();
  sink.put(std::to_string(intent) +
           " 0 obj\n<< /Type /OutputIntent /S /GTS_PDFA1\n"
           "   /OutputConditionIdentifier (sRGB IEC61966-2.1)\n"
           "   /Info (sRGB IEC61966-2.1)\n"
           "   /RegistryName (http://www.color.org)\n"
           "   /DestOutputProfile " +
           std::to_string(profile) + " 0 R\n>>\nendobj\n");

  // The identifier is a digest of everything before it, so the same pages
  // give the same file.
  const uint64_t xref = sink.written();
  const Sha256::Digest digest = sink.digest();
  std::string id = toHex(std::span<const uint8_t>(digest.data(), 16));
  std::string table = "xref\n0 " + std::to_string(size) + "\n";
  char entry[32];
  for (uint32_t n = 0; n < size; ++n) {
    if (n == 0 || offsets[n] == 0) {
      std::snprintf(entry, sizeof entry, "%010u %05u f \n", 0u,
                    n == 0 ? 65535u : 0u);
    } else {
      std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                    static_cast<unsigned long long>(offsets[n]));
    }
    table += entry;
    if (table.size() >= 64 * 1024) {
      sink.put(table);
      table.clear();
    }
  }
  table += "trailer\n<< /Size " + std::to_string(size) + "\n   /Root " +
           std::to_string(file.root) + " 0 R\n   /Info " +
           std::to_string(docInfo) + " 0 R\n   /ID [<" + id + "> <" + id +
           ">]\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  sink.put(table);
  if (!sink.ok()) {
    error.clear();  // the output says why
    return false;
  }
  return true;
}

}  // namespace msw::host
