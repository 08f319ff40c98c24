// The DOCX writer: the document model's paragraphs written as one
// WordprocessingML package. The body part streams through the ZIP writer
// as the main text is read, each paragraph in pieces; the header and
// footer parts (packed as they come), the styles and the objects' data are
// held until the body is closed, since a ZIP stream has one entry open at a
// time. Everything else is small and known at the end.
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/model/document_model.h"
#include "host/model/printable.h"
#include "host/writers/package.h"
#include "host/writers/xml_text.h"
#include "host/writers/zip_writer.h"

namespace msw::host {

namespace {

constexpr std::string_view kXmlDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kNsW =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kNsR =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kNsWp =
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view kNsA =
    "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kNsPic =
    "http://schemas.openxmlformats.org/drawingml/2006/picture";
constexpr std::string_view kRelTypes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kMain =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.";
constexpr std::string_view kOleObject =
    "application/vnd.openxmlformats-officedocument.oleObject";

constexpr int64_t kEmuPerTwip = 635;
// The body part goes to the ZIP writer in pieces of about this size.
constexpr size_t kBodyChunk = 64 * 1024;

// Relationship ids of the document part; pictures and objects follow.
constexpr int kRelStyles = 1, kRelSettings = 2, kRelHeader = 3,
              kRelHeaderFirst = 4, kRelFooter = 5, kRelFooterFirst = 6,
              kRelFontTable = 7, kRelFirstObject = 8;

std::string num(int64_t v) { return std::to_string(v); }

std::string escaped(std::string_view text) {
  std::string out;
  appendXmlEscaped(out, text);
  return out;
}

// "=" has no leader of its own here: a heavy rule is the nearest look to
// a doubled line, and it stays apart from the "_" leader.
const char* leaderValue(Leader leader) {
  switch (leader) {
    case Leader::none:
      return nullptr;
    case Leader::dots:
      return "dot";
    case Leader::hyphens:
      return "hyphen";
    case Leader::underscores:
      return "underscore";
    case Leader::equals:
      return "heavy";
  }
  return nullptr;
}

const char* tabValue(TabKind kind) {
  switch (kind) {
    case TabKind::left:
      return "left";
    case TabKind::right:
      return "right";
    case TabKind::centre:
      return "center";
    case TabKind::decimal:
      return "decimal";
  }
  return "left";
}

// The package's content type for an object's part: the office clients take
// these names for the picture formats.
const char* packageContentType(MediaType type) {
  switch (type) {
    case MediaType::wmf:
      return "image/x-wmf";
    case MediaType::emf:
      return "image/x-emf";
    case MediaType::compoundFile:
      return kOleObject.data();
    default:
      return mediaTypeName(type);
  }
}

// Paragraph properties as the content of w:pPr, with a readable name made
// of the same values; the content is the style's key.
void paragraphProperties(const ParagraphProps& p, std::string& xml,
                         std::string& name) {
  static const char* const kAlign[] = {"left", "right", "center", "both"};
  static const char* const kAlignName[] = {"left", "right", "centre",
                                           "justify"};
  auto addName = [&](const std::string& part) {
    if (!name.empty()) name += ", ";
    name += part;
  };
  if (!p.tabs.empty()) {
    xml += "<w:tabs>";
    std::string stops;
    for (const TabStopProps& t : p.tabs) {
      xml += "<w:tab w:val=\"";
      xml += tabValue(t.kind);
      xml += '"';
      if (const char* leader = leaderValue(t.leader)) {
        xml += " w:leader=\"";
        xml += leader;
        xml += '"';
      }
      xml += " w:pos=\"" + num(t.position) + "\"/>";
      stops += " " + num(t.position) + "ULRCD"[1 + static_cast<int>(t.kind)];
      if (char c = leaderChar(t.leader)) stops += c;
    }
    xml += "</w:tabs>";
    addName("tabs" + stops);
  }
  if (p.spaceBefore != 0 || p.spaceAfter != 0) {
    xml += "<w:spacing w:before=\"" + num(p.spaceBefore) + "\" w:after=\"" +
           num(p.spaceAfter) + "\"/>";
    addName("space " + num(p.spaceBefore) + "/" + num(p.spaceAfter));
  }
  if (p.left != 0 || p.right != 0 || p.firstLine != 0) {
    xml += "<w:ind w:left=\"" + num(p.left) + "\" w:right=\"" + num(p.right) +
           "\"";
    if (p.firstLine > 0) xml += " w:firstLine=\"" + num(p.firstLine) + "\"";
    if (p.firstLine < 0) xml += " w:hanging=\"" + num(-p.firstLine) + "\"";
    xml += "/>";
    addName("indent " + num(p.left) + "/" + num(p.right) + "/" +
            num(p.firstLine));
  }
  if (p.alignment != Alignment::left) {
    int a = static_cast<int>(p.alignment);
    xml += std::string("<w:jc w:val=\"") + kAlign[a] + "\"/>";
    addName(kAlignName[a]);
  }
}

// `face` is what the run's font is written as; null for a run without one.
void characterProperties(const CharProps& c, const Face* face, std::string& xml,
                         std::string& name) {
  auto addName = [&](const std::string& part) {
    if (!name.empty()) name += ", ";
    name += part;
  };
  if (face != nullptr) {
    // The face the client will find; the font table keeps the document's
    // name beside it.
    std::string font = escaped(face->family);
    xml += "<w:rFonts w:ascii=\"" + font + "\" w:hAnsi=\"" + font +
           "\" w:cs=\"" + font + "\" w:eastAsia=\"" + font + "\"/>";
    addName(std::string(c.fontName));
  }
  if (c.bold) xml += "<w:b/><w:bCs/>", addName("bold");
  if (c.italic) xml += "<w:i/><w:iCs/>", addName("italic");
  if (c.strike) xml += "<w:strike/>", addName("strike");
  if (c.hasColour) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06X", c.colour & 0xFFFFFFu);
    xml += std::string("<w:color w:val=\"") + hex + "\"/>";
    addName(std::string("#") + hex);
  }
  if (c.size != 0) {
    std::string half = num(int64_t{c.size} * 2);
    xml += "<w:sz w:val=\"" + half + "\"/><w:szCs w:val=\"" + half + "\"/>";
    addName(num(c.size) + " pt");
  }
  if (c.underline) xml += "<w:u w:val=\"single\"/>", addName("underline");
}

// Styles named by their properties, in the order the body first used them.
class StyleTable {
 public:
  StyleTable(char prefix, const char* type, const char* kind)
      : prefix_(prefix), type_(type), kind_(kind) {}
  // The style id for properties given as their XML; "" for none.
  std::string idFor(const std::string& xml, const std::string& name) {
    if (xml.empty()) return "";
    auto [it, added] = ids_.try_emplace(xml, 0);
    if (added) {
      it->second = static_cast<int>(order_.size()) + 1;
      order_.push_back({&it->first, name});
    }
    return prefix_ + num(it->second);
  }
  void define(std::string& out) const {
    for (size_t i = 0; i < order_.size(); ++i) {
      std::string id = prefix_ + num(static_cast<int64_t>(i) + 1);
      out += std::string("<w:style w:type=\"") + type_ +
             "\" w:customStyle=\"1\" w:styleId=\"" + id + "\"><w:name w:val=\"";
      out += kind_ + id + ": ";
      appendXmlEscaped(out, order_[i].name);
      out += "\"/>";
      if (type_[0] == 'p') {
        out += "<w:basedOn w:val=\"Normal\"/><w:pPr>" + *order_[i].xml +
               "</w:pPr>";
      } else {
        out += "<w:basedOn w:val=\"DefaultParagraphFont\"/><w:rPr>" +
               *order_[i].xml + "</w:rPr>";
      }
      out += "</w:style>";
    }
  }

 private:
  struct Entry {
    const std::string* xml;
    std::string name;
  };
  char prefix_;
  const char* type_;
  const char* kind_;
  std::map<std::string, int> ids_;
  std::vector<Entry> order_;
};

struct Relationship {
  int id;
  std::string type;  // the last segment of the type's URI
  std::string target;
};

// A part of the package kept whole until the end: a header or footer.
struct HeldFlow {
  bool present = false;  // its flow was read and gave paragraphs
  // The whole part, packed as it comes: its start, once a paragraph came,
  // the paragraphs, and its end once closed.
  HeldText xml;
  bool started = false, closed = false;
  std::vector<Relationship> relationships;
};

// A picture or other object's data, to go into the package after the body.
struct HeldObject {
  std::string part;  // "word/media/image1.png"
  MediaType type = MediaType::unknown;
  std::vector<uint8_t> data;
};

class DocxWriter : private PackageOutputHolder,
                   private ModelSink,
                   public ModelWriter {
 public:
  DocxWriter(const WriterOptions& options, Output& output)
      : PackageOutputHolder(output),
        ModelWriter(options, guard, *this),
        zip_(guard, {}, deflateWorkersFor(options.packageThreads)) {}

  std::string failure() const override {
    return zip_.ok() ? "" : "cannot make the package: " + zip_.error();
  }
  std::vector<std::string> warnings() const override {
    return adjusted_.warnings();
  }

 private:
  // The sink's calls stay the base's; these names would hide them.
  using ModelWriter::beginDocument;
  using ModelWriter::endDocument;

  // ModelSink, from the model.
  void beginDocument(const DocumentInfo& info) override {
    geometry_ = PrintableGeometry(info, &adjusted_);
    page_ = geometry_.page();
    faces_ = info.faces;
    fonts_ = info.fonts;
    useFace(info.defaultFace(), info.defaultFontName());
    columns_ = geometry_.columns();
    zip_.beginEntry("word/document.xml");
    body_ += kXmlDecl;
    body_ += "<w:document xmlns:w=\"";
    body_ += kNsW;
    body_ += "\" xmlns:r=\"";
    body_ += kNsR;
    body_ += "\" xmlns:wp=\"";
    body_ += kNsWp;
    body_ += "\" xmlns:a=\"";
    body_ += kNsA;
    body_ += "\" xmlns:pic=\"";
    body_ += kNsPic;
    body_ += "\"><w:body>";
    begun_ = true;
  }

  void beginFlow(Flow flow) override {
    if (flow == Flow::main) return;
    // The main text's last paragraph goes first: what it uses is numbered
    // before what the header and footer use.
    flushPending("");
    held(flow) = HeldFlow{};
  }

  // A header or footer paragraph is written as it comes. The main text's
  // is held, as the model gave it, until the next: a section break that
  // follows puts its properties into that paragraph's pPr, which comes
  // before its runs.
  void paragraph(Flow flow, const Paragraph& p) override {
    if (!begun_) return;
    if (flow == Flow::main) {
      flushPending("");
      hold(p);
      return;
    }
    HeldFlow& f = held(flow);
    if (!f.started) {
      f.xml.back() += flowStart(flow == Flow::header ? "hdr" : "ftr");
      f.started = true;
    }
    writeParagraph(flow, p, "");
    f.present = true;
  }

  void writeParagraph(Flow flow, const Paragraph& p,
                      const std::string& sectPr) {
    const Columns columns = flow == Flow::main ? columns_ : Columns{};
    const ParagraphProps& heldPara =
        geometry_.holdParagraph(p.props, columns, heldProps_, &adjusted_);
    const std::string& ppr = paragraphStyle(heldPara);
    const int64_t line = geometry_.lineWidth(heldPara, columns);
    std::string& out = flow == Flow::main ? body_ : held(flow).xml.back();
    out += "<w:p>";
    if (!ppr.empty() || !sectPr.empty()) {
      out += "<w:pPr>";
      out += ppr;
      out += sectPr;
      out += "</w:pPr>";
    }
    writeRuns(flow, p, line, out);
    out += "</w:p>";
    spill(flow);
  }

  // The pending paragraph's copy: its items and text as compact as the
  // model's, its objects' data copied, since the model's are gone by then.
  void hold(const Paragraph& p) {
    pending_ = p;
    pendingData_.resize(p.objects.size());
    for (size_t i = 0; i < p.objects.size(); ++i) {
      pendingData_[i].assign(p.objects[i].data.begin(),
                             p.objects[i].data.end());
      pending_.objects[i].data = pendingData_[i];
    }
    hasPending_ = true;
  }

  // What a paragraph has written so far goes on once it makes a chunk.
  void spill(Flow flow) {
    if (flow != Flow::main) {
      held(flow).xml.settle();
    } else if (body_.size() >= kBodyChunk) {
      zip_.write(body_);
      body_.clear();
    }
  }

  void columnsChange(Flow flow, const Columns& change) override {
    if (flow != Flow::main || !begun_) return;
    const Columns columns = geometry_.holdColumns(change, &adjusted_);
    if (!hasPending_) {
      columns_ = columns;  // nothing of the section before was written
      return;
    }
    // The section ends with the paragraph before; its properties go into
    // that paragraph, so no paragraph is added to show the break.
    sectionsFixed_ = true;
    flushPending(sectionProperties());
    columns_ = columns;
    ++sections_;
  }

  void endDocument(const DocumentInfo& info) override {
    if (!begun_) beginDocument(info);
    info_ = info;
    flushPending("");
    header_.present = header_.present || sectionsFixed_;
    footer_.present = footer_.present || sectionsFixed_;
    body_ += sectionProperties();
    body_ += "</w:body></w:document>";
    zip_.write(body_);
    body_.clear();
    zip_.endEntry();
    writeParts();
    zip_.finish();
    if (!zip_.ok()) {
      guard.refuse();
      emit(" ");  // marks the output as failed
    }
    flush();
  }

  HeldFlow& held(Flow flow) { return flow == Flow::header ? header_ : footer_; }

  void flushPending(const std::string& sectPr) {
    if (!hasPending_) return;
    hasPending_ = false;
    writeParagraph(Flow::main, pending_, sectPr);
    // A long paragraph's copy is not kept for the rest of the document.
    if (pending_.text.capacity() + pending_.items.heldBytes() +
            pending_.spans.heldBytes() >
        kBodyChunk) {
      pending_ = Paragraph{};
    }
    pendingData_.clear();
  }

  // The section's page, columns and header and footer references. Before
  // the end of the body the header and footer are not known yet: a section
  // break that comes earlier fixes all four parts, each possibly empty.
  std::string sectionProperties() const {
    std::string s = "<w:sectPr>";
    bool fixed = sectionsFixed_;
    bool titlePage = fixed || (header_.present && info_.headerOffFirstPage) ||
                     (footer_.present && info_.footerOffFirstPage);
    auto reference = [&](const char* kind, const char* type, int id) {
      s += std::string("<w:") + kind + "Reference w:type=\"" + type +
           "\" r:id=\"rId" + num(id) + "\"/>";
    };
    if (fixed || header_.present) {
      reference("header", "default", kRelHeader);
      if (titlePage) reference("header", "first", kRelHeaderFirst);
    }
    if (fixed || footer_.present) {
      reference("footer", "default", kRelFooter);
      if (titlePage) reference("footer", "first", kRelFooterFirst);
    }
    if (sections_ > 0) s += "<w:type w:val=\"continuous\"/>";
    s += "<w:pgSz w:w=\"" + num(page_.width) + "\" w:h=\"" + num(page_.height) +
         "\"";
    if (page_.width > page_.height) s += " w:orient=\"landscape\"";
    s += "/>";
    s += "<w:pgMar w:top=\"" + num(page_.marginTop) + "\" w:right=\"" +
         num(page_.marginRight) + "\" w:bottom=\"" + num(page_.marginBottom) +
         "\" w:left=\"" + num(page_.marginLeft) + "\" w:header=\"" +
         num(page_.headerDistance()) + "\" w:footer=\"" +
         num(page_.footerDistance()) + "\" w:gutter=\"0\"/>";
    s += "<w:cols";
    if (columns_.count > 1) s += " w:num=\"" + num(columns_.count) + "\"";
    s += " w:space=\"" +
         num(columns_.count > 1 ? columns_.spacing : int64_t{720}) + "\"/>";
    if (titlePage) s += "<w:titlePg/>";
    s += "</w:sectPr>";
    return s;
  }

  // ---- Paragraph content --------------------------------------------------

  // The w:pStyle for paragraph properties; the last one is kept, since
  // paragraphs mostly share the properties of the one before.
  const std::string& paragraphStyle(const ParagraphProps& props) {
    if (!lastParagraph_ || !(props == lastParagraph_->props)) {
      std::string xml, name;
      paragraphProperties(props, xml, name);
      std::string style = paragraphStyles_.idFor(xml, name);
      lastParagraph_ = LastParagraph{
          props, style.empty() ? "" : "<w:pStyle w:val=\"" + style + "\"/>"};
    }
    return lastParagraph_->ppr;
  }

  // The w:rPr for character properties, the last one kept likewise.
  const std::string& runProperties(const CharProps& props) {
    if (!lastSpan_ || !(props == lastSpan_->props) ||
        props.fontName != lastSpan_->fontName) {
      std::string xml, name;
      const Face* face = nullptr;
      if (!props.fontName.empty() && props.font >= 0 &&
          static_cast<uint64_t>(props.font) < faces_.size()) {
        face = &faces_[static_cast<size_t>(props.font)];
        useFace(*face, fonts_[static_cast<size_t>(props.font)]);
      }
      characterProperties(props, face, xml, name);
      std::string style = characterStyles_.idFor(xml, name);
      lastSpan_ = LastSpan{
          props, std::string(props.fontName),
          style.empty() ? ""
                        : "<w:rPr><w:rStyle w:val=\"" + style + "\"/></w:rPr>"};
      lastSpan_->props.fontName = lastSpan_->fontName;
    }
    return lastSpan_->rpr;
  }

  // `line`: the paragraph's narrowest line, which holds its font sizes.
  void writeRuns(Flow flow, const Paragraph& p, int64_t line,
                 std::string& runs) {
    for (const Span& span : p.spans) {
      CharProps spanProps = span.props;
      spanProps.size = geometry_.holdFontSize(spanProps.size, line, &adjusted_);
      const std::string& rpr = runProperties(spanProps);
      bool open = false;
      auto openRun = [&] {
        if (!open) {
          runs += "<w:r>";
          runs += rpr;
        }
        open = true;
      };
      auto closeRun = [&] {
        if (open) runs += "</w:r>";
        open = false;
      };
      for (uint32_t i = span.begin; i < span.end && i < p.items.size(); ++i) {
        spill(flow);
        const Inline& item = p.items[i];
        switch (item.kind) {
          case InlineKind::text:
            openRun();
            runs += "<w:t xml:space=\"preserve\">";
            appendLongText(runs, flow, p.textOf(item));
            runs += "</w:t>";
            break;
          case InlineKind::tab:
            openRun();
            runs += "<w:tab/>";
            break;
          case InlineKind::lineBreak:
            openRun();
            runs += "<w:br/>";
            break;
          case InlineKind::pageBreak:
            openRun();
            runs += "<w:br w:type=\"page\"/>";
            break;
          case InlineKind::pageNumber:
            closeRun();
            runs += "<w:fldSimple w:instr=\" PAGE \"><w:r>";
            runs += rpr;
            runs += "<w:t>1</w:t></w:r></w:fldSimple>";
            break;
          case InlineKind::date:
            closeRun();
            dateField(runs, rpr);
            break;
          case InlineKind::object:
            closeRun();
            if (item.offset < p.objects.size()) {
              object(flow, p.objects[item.offset], rpr, runs);
            }
            break;
          case InlineKind::headerAnchor:
          case InlineKind::footerAnchor:
            break;
        }
      }
      closeRun();
    }
  }

  // A long text in pieces, each cut before a character.
  void appendLongText(std::string& out, Flow flow, std::string_view text) {
    while (text.size() > kBodyChunk) {
      size_t cut = kBodyChunk;
      // Four continuation bytes in a row: no character runs across.
      for (size_t back = 0; back < 4; ++back) {
        if ((static_cast<uint8_t>(text[kBodyChunk - back]) & 0xC0) != 0x80) {
          cut = kBodyChunk - back;
          break;
        }
      }
      appendXmlEscaped(out, text.substr(0, cut));
      text.remove_prefix(cut);
      spill(flow);
    }
    appendXmlEscaped(out, text);
  }

  // Locked, so that opening the file later keeps the conversion date, or
  // live where asked. The markup is made once for the run properties in
  // force, in the short form: a document of nothing but date fields stays
  // far from an entry's 4 GiB.
  void dateField(std::string& runs, const std::string& rpr) {
    if (!dateMarkup_ || dateMarkup_->rpr != rpr) {
      const std::string& date = options().date;
      std::string instr = " DATE ";
      if (isIsoDate(date)) instr += "\\@ \"yyyy-MM-dd\" ";
      std::string m = "<w:fldSimple w:instr=\"" + escaped(instr) + "\"" +
                      (options().liveDateFields ? "" : " w:fldLock=\"true\"") +
                      "><w:r>" + rpr + "<w:t>" + escaped(date) +
                      "</w:t></w:r></w:fldSimple>";
      dateMarkup_ = DateMarkup{rpr, std::move(m)};
    }
    runs += dateMarkup_->markup;
  }

  static bool isIsoDate(const std::string& d) {
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
      if (d[i] < '0' || d[i] > '9') return false;
    }
    return true;
  }

  int relate(Flow flow, const char* type, const std::string& target) {
    if (flow == Flow::main) {
      int id = nextMainRel_++;
      mainRels_.push_back({id, type, target});
      return id;
    }
    HeldFlow& f = held(flow);
    int id = static_cast<int>(f.relationships.size()) + 1;
    f.relationships.push_back({id, type, target});
    return id;
  }

  void object(Flow flow, const ObjectInfo& o, const std::string& rpr,
              std::string& runs) {
    std::string label =
        "object " + (o.index >= 0 ? std::to_string(o.index) : std::string("?"));
    if (!o.read) {
      placeholder(runs, rpr,
                  "[" + label + ": " +
                      (o.error.empty() ? std::string("not read") : o.error) +
                      "]");
      return;
    }
    int number = static_cast<int>(objects_.size()) + 1;
    bool picture = isPicture(o.type);
    std::string part =
        std::string(picture ? "media/image" : "embeddings/object-") +
        num(number) + "." + mediaTypeExtension(o.type);
    objects_.push_back({"word/" + part, o.type,
                        std::vector<uint8_t>(o.data.begin(), o.data.end())});
    int rel = relate(flow, picture ? "image" : "oleObject", part);
    if (!picture) {
      placeholder(runs, rpr, "[" + label + ": " + part + "]");
      return;
    }
    // A picture whose header tells no size still shows, an inch square.
    Size size = o.natural;
    if (size.width <= 0 || size.height <= 0) size = {1440, 1440};
    std::string cx = num(size.width * kEmuPerTwip);
    std::string cy = num(size.height * kEmuPerTwip);
    std::string id = num(++drawings_);
    std::string name = escaped(label);
    runs += "<w:r>" + rpr +
            "<w:drawing><wp:inline distT=\"0\" distB=\"0\" "
            "distL=\"0\" distR=\"0\"><wp:extent cx=\"" +
            cx + "\" cy=\"" + cy + "\"/><wp:docPr id=\"" + id + "\" name=\"" +
            name +
            "\"/>"
            "<wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/>"
            "</wp:cNvGraphicFramePr><a:graphic><a:graphicData uri=\"";
    runs += kNsPic;
    runs += "\"><pic:pic><pic:nvPicPr><pic:cNvPr id=\"" + id + "\" name=\"" +
            name +
            "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>"
            "<a:blip r:embed=\"rId" +
            num(rel) +
            "\"/><a:stretch><a:fillRect/>"
            "</a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" "
            "y=\"0\"/><a:ext cx=\"" +
            cx + "\" cy=\"" + cy +
            "\"/></a:xfrm>"
            "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr>"
            "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>"
            "</w:r>";
  }

  static void placeholder(std::string& runs, const std::string& rpr,
                          const std::string& text) {
    runs += "<w:r>" + rpr + "<w:t xml:space=\"preserve\">";
    appendXmlEscaped(runs, text);
    runs += "</w:t></w:r>";
  }

  // ---- The parts after the body ------------------------------------------

  void writeParts() {
    std::string types;
    types += kXmlDecl;
    types +=
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
        "content-types\"><Default Extension=\"rels\" ContentType=\"application/"
        "vnd.openxmlformats-package.relationships+xml\"/><Default "
        "Extension=\"xml\" ContentType=\"application/xml\"/>";
    auto override = [&](const std::string& part, const std::string& type) {
      types +=
          "<Override PartName=\"/" + part + "\" ContentType=\"" + type + "\"/>";
    };
    override("word/document.xml", std::string(kMain) + "document.main+xml");

    std::vector<Relationship> rels = {
        {kRelStyles, "styles", "styles.xml"},
        {kRelSettings, "settings", "settings.xml"},
        {kRelFontTable, "fontTable", "fontTable.xml"}};
    bool titlePage = sectionsFixed_ ||
                     (header_.present && info_.headerOffFirstPage) ||
                     (footer_.present && info_.footerOffFirstPage);
    struct PartPlan {
      HeldFlow& flow;
      bool offFirst;
      const char* root;  // "hdr" or "ftr"
      const char* kind;  // "header" or "footer"
      int rel, firstRel;
    };
    PartPlan plans[] = {
        {header_, info_.headerOffFirstPage, "hdr", "header", kRelHeader,
         kRelHeaderFirst},
        {footer_, info_.footerOffFirstPage, "ftr", "footer", kRelFooter,
         kRelFooterFirst},
    };
    for (PartPlan& plan : plans) {
      if (!plan.flow.present) continue;
      std::string kind = plan.kind;
      std::string type = std::string(kMain) + kind + "+xml";
      std::string part = kind + "1.xml";
      flowPart("word/" + part, plan.root, plan.flow);
      override("word/" + part, type);
      rels.push_back({plan.rel, kind, part});
      if (titlePage) {
        // The first page's own: empty where the document leaves the flow
        // off it, else the same as every other page's.
        std::string first = kind + "2.xml";
        HeldFlow empty;
        flowPart("word/" + first, plan.root,
                 plan.offFirst || !plan.flow.present ? empty : plan.flow);
        override("word/" + first, type);
        rels.push_back({plan.firstRel, kind, first});
      }
    }

    std::string styles;
    styles += kXmlDecl;
    styles += "<w:styles xmlns:w=\"";
    styles += kNsW;
    styles += "\"><w:docDefaults><w:rPrDefault><w:rPr>";
    {
      // Runs that name no font take the document's default face.
      std::string font = escaped(info_.defaultFace().family);
      styles += "<w:rFonts w:ascii=\"" + font + "\" w:hAnsi=\"" + font +
                "\" w:cs=\"" + font + "\" w:eastAsia=\"" + font + "\"/>";
    }
    const std::string half = num(int64_t{kDefaultPointSize} * 2);
    styles += "<w:sz w:val=\"" + half + "\"/><w:szCs w:val=\"" + half +
              "\"/></w:rPr></w:rPrDefault>"
              "<w:pPrDefault><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" "
              "w:line=\"240\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault>"
              "</w:docDefaults><w:style w:type=\"paragraph\" w:default=\"1\" "
              "w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
              "<w:style w:type=\"character\" w:default=\"1\" "
              "w:styleId=\"DefaultParagraphFont\"><w:name w:val=\"Default "
              "Paragraph Font\"/></w:style>";
    paragraphStyles_.define(styles);
    characterStyles_.define(styles);
    styles += "</w:styles>";
    zip_.addEntry("word/styles.xml", styles);
    override("word/styles.xml", std::string(kMain) + "styles+xml");

    zip_.addEntry("word/fontTable.xml", fontTable());
    override("word/fontTable.xml", std::string(kMain) + "fontTable+xml");

    std::string settings;
    settings += kXmlDecl;
    settings += "<w:settings xmlns:w=\"";
    settings += kNsW;
    settings += "\"><w:defaultTabStop w:val=\"720\"/></w:settings>";
    zip_.addEntry("word/settings.xml", settings);
    override("word/settings.xml", std::string(kMain) + "settings+xml");

    for (const HeldObject& o : objects_) {
      std::string_view data(reinterpret_cast<const char*>(o.data.data()),
                            o.data.size());
      // Compressed pictures gain nothing from deflate.
      bool packed = o.type == MediaType::png || o.type == MediaType::jpeg ||
                    o.type == MediaType::gif;
      zip_.addEntry(o.part, data,
                    packed ? ZipMethod::stored : ZipMethod::deflated);
      override(o.part, packageContentType(o.type));
    }

    for (const Relationship& r : mainRels_) rels.push_back(r);
    zip_.addEntry("word/_rels/document.xml.rels", relationships(rels));

    std::string core;
    core += kXmlDecl;
    core +=
        "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/"
        "package/2006/metadata/core-properties\" xmlns:dc=\"http://purl.org/dc/"
        "elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
    if (!options().sourceName.empty()) {
      core += "<dc:title>" + escaped(options().sourceName) + "</dc:title>";
    }
    // When the document was saved, never when it was converted.
    if (!options().savedDate.empty()) {
      core += "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" +
              escaped(options().savedDate) + "</dcterms:modified>";
    }
    core += "</cp:coreProperties>";
    zip_.addEntry("docProps/core.xml", core);
    override("docProps/core.xml",
             "application/vnd.openxmlformats-package.core-properties+xml");
    std::string app;
    app += kXmlDecl;
    app +=
        "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/"
        "2006/extended-properties\"><Application>" +
        escaped(generatorName()) + "</Application></Properties>";
    zip_.addEntry("docProps/app.xml", app);
    override("docProps/app.xml",
             "application/vnd.openxmlformats-officedocument.extended-"
             "properties+xml");

    std::string root;
    root += kXmlDecl;
    root +=
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
        "relationships\"><Relationship Id=\"rId1\" Type=\"";
    root += kRelTypes;
    root +=
        "officeDocument\" Target=\"word/document.xml\"/><Relationship "
        "Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/"
        "relationships/metadata/core-properties\" "
        "Target=\"docProps/core.xml\"/><Relationship Id=\"rId3\" Type=\"";
    root += kRelTypes;
    root += "extended-properties\" Target=\"docProps/app.xml\"/>";
    root += "</Relationships>";
    zip_.addEntry("_rels/.rels", root);

    types += "</Types>";
    zip_.addEntry("[Content_Types].xml", types);
  }

  // A face the package names, with the first document name it stands for.
  void useFace(const Face& face, const std::string& documentName) {
    for (const UsedFace& used : usedFaces_) {
      if (used.face.family == face.family) return;
    }
    usedFaces_.push_back({face, documentName});
  }

  // The faces the runs name, each with its kind and pitch for a client
  // that lacks it, and the document's own name as its other name.
  std::string fontTable() const {
    std::string xml;
    xml += kXmlDecl;
    xml += "<w:fonts xmlns:w=\"";
    xml += kNsW;
    xml += "\">";
    for (const UsedFace& used : usedFaces_) {
      const Face& f = used.face;
      xml += "<w:font w:name=\"" + escaped(f.family) + "\">";
      if (used.documentName != f.family) {
        xml += "<w:altName w:val=\"" + escaped(used.documentName) + "\"/>";
      }
      xml += std::string("<w:family w:val=\"") +
             (f.kind == FaceKind::symbol ? "auto" : faceKindName(f.kind)) +
             "\"/><w:pitch w:val=\"" + facePitchName(f.pitch) + "\"/>";
      xml += "</w:font>";
    }
    xml += "</w:fonts>";
    return xml;
  }

  static std::string flowStart(const char* root) {
    std::string xml;
    xml += kXmlDecl;
    xml += std::string("<w:") + root + " xmlns:w=\"";
    xml += kNsW;
    xml += "\" xmlns:r=\"";
    xml += kNsR;
    xml += "\" xmlns:wp=\"";
    xml += kNsWp;
    xml += "\" xmlns:a=\"";
    xml += kNsA;
    xml += "\" xmlns:pic=\"";
    xml += kNsPic;
    xml += "\">";
    return xml;
  }

  void flowPart(const std::string& part, const char* root, HeldFlow& flow) {
    if (flow.started) {
      if (!flow.closed) flow.xml.back() += std::string("</w:") + root + ">";
      flow.closed = true;
      zip_.addEntry(part, flow.xml);
    } else {
      // A header or footer part must hold a paragraph.
      zip_.addEntry(
          part, flowStart(root) + "<w:p/>" + std::string("</w:") + root + ">");
    }
    if (!flow.relationships.empty()) {
      size_t slash = part.rfind('/');
      zip_.addEntry(
          part.substr(0, slash) + "/_rels/" + part.substr(slash + 1) + ".rels",
          relationships(flow.relationships));
    }
  }

  static std::string relationships(const std::vector<Relationship>& rels) {
    std::string xml;
    xml += kXmlDecl;
    xml +=
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
        "2006/relationships\">";
    for (const Relationship& r : rels) {
      xml += "<Relationship Id=\"rId" + num(r.id) + "\" Type=\"";
      xml += kRelTypes;
      xml += r.type + "\" Target=\"";
      appendXmlEscaped(xml, r.target);
      xml += "\"/>";
    }
    xml += "</Relationships>";
    return xml;
  }

  ZipWriter zip_;
  bool begun_ = false;
  DocumentInfo info_;
  std::vector<Face> faces_;         // the document's fonts as written
  std::vector<std::string> fonts_;  // and their names
  struct UsedFace {
    Face face;
    std::string documentName;
  };
  std::vector<UsedFace> usedFaces_;
  PageSetup page_;
  Columns columns_;
  int sections_ = 0;            // section breaks written so far
  bool sectionsFixed_ = false;  // a section break came before the end
  std::string body_;            // body XML not yet given to the ZIP writer
  bool hasPending_ = false;     // pending_ is the last main paragraph
  Paragraph pending_;
  std::vector<std::vector<uint8_t>> pendingData_;  // its objects' data
  struct DateMarkup {
    std::string rpr, markup;
  };
  std::optional<DateMarkup> dateMarkup_;
  struct LastParagraph {
    ParagraphProps props;
    std::string ppr;
  };
  struct LastSpan {
    CharProps props;  // its fontName views `fontName` below
    std::string fontName;
    std::string rpr;
  };
  std::optional<LastParagraph> lastParagraph_;
  std::optional<LastSpan> lastSpan_;
  HeldFlow header_, footer_;
  std::vector<HeldObject> objects_;
  std::vector<Relationship> mainRels_;
  int nextMainRel_ = kRelFirstObject;
  int drawings_ = 0;
  StyleTable paragraphStyles_{'P', "paragraph", "Paragraph "};
  PrintableGeometry geometry_;
  PrintAdjustments adjusted_;
  ParagraphProps heldProps_;  // the held copy of a paragraph's properties
  StyleTable characterStyles_{'C', "character", "Characters "};
};

}  // namespace

std::unique_ptr<Writer> makeDocxWriter(const WriterOptions& options,
                                       Output& output) {
  return std::make_unique<DocxWriter>(options, output);
}

}  // namespace msw::host
