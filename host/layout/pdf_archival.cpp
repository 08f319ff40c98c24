#include "host/layout/pdf_archival.h"

// qpdf 11 asks its users to say they use no PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include <lcms2.h>

#include <cstring>
#include <exception>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

namespace msw::host {

namespace {

// ICC header bytes 24..35: the date and time the profile was made.
constexpr size_t kIccDateOffset = 24;
constexpr size_t kIccDateBytes = 12;

class OutputPipeline : public Pipeline {
 public:
  explicit OutputPipeline(Output& out)
      : Pipeline("output", nullptr), out_(out) {}
  void write(unsigned char const* data, size_t length) override {
    if (ok_ && length != 0 &&
        !out_.write(
            std::string_view(reinterpret_cast<const char*>(data), length))) {
      ok_ = false;
    }
  }
  void finish() override {}
  bool ok() const { return ok_; }

 private:
  Output& out_;
  bool ok_ = true;
};

std::string xmlEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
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

std::vector<uint8_t> srgbProfile() {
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

bool finishArchival(std::FILE* pages, Output& out, const ArchivalInfo& info,
                    std::string& error) {
  std::rewind(pages);
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile("pages", pages, false);
    QPDFObjectHandle root = pdf.getRoot();

    const std::string date = pdfDate(info.savedDate);
    const bool dated = !date.empty();
    QPDFObjectHandle metadata =
        QPDFObjectHandle::newStream(&pdf, xmpPacket(info, dated));
    metadata.getDict().replaceKey("/Type",
                                  QPDFObjectHandle::newName("/Metadata"));
    metadata.getDict().replaceKey("/Subtype",
                                  QPDFObjectHandle::newName("/XML"));
    root.replaceKey("/Metadata", metadata);

    std::vector<uint8_t> icc = srgbProfile();
    if (icc.empty()) {
      error = "cannot make the sRGB profile of the output intent";
      return false;
    }
    QPDFObjectHandle profile =
        QPDFObjectHandle::newStream(&pdf, std::string(icc.begin(), icc.end()));
    profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
    QPDFObjectHandle intent = QPDFObjectHandle::parse(
        "<< /Type /OutputIntent /S /GTS_PDFA1"
        " /OutputConditionIdentifier (sRGB IEC61966-2.1)"
        " /Info (sRGB IEC61966-2.1) /RegistryName (http://www.color.org) >>");
    intent.replaceKey("/DestOutputProfile", profile);
    QPDFObjectHandle intents = QPDFObjectHandle::newArray();
    intents.appendItem(pdf.makeIndirectObject(intent));
    root.replaceKey("/OutputIntents", intents);

    QPDFObjectHandle docInfo = QPDFObjectHandle::newDictionary();
    docInfo.replaceKey("/Producer",
                       QPDFObjectHandle::newUnicodeString(info.producer));
    if (!info.title.empty()) {
      docInfo.replaceKey("/Title",
                         QPDFObjectHandle::newUnicodeString(info.title));
    }
    if (dated) {
      docInfo.replaceKey("/CreationDate", QPDFObjectHandle::newString(date));
      docInfo.replaceKey("/ModDate", QPDFObjectHandle::newString(date));
    }
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(docInfo));

    OutputPipeline pipeline(out);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&pipeline);
    writer.setDeterministicID(true);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(true);
    writer.forcePDFVersion("1.7");
    writer.write();
    if (!pipeline.ok()) {
      error.clear();  // the output says why
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    error = std::string("cannot finish the PDF: ") + e.what();
    return false;
  }
}

}  // namespace msw::host
