// The ODT writer: the document model's paragraphs written as one
// OpenDocument text package. content.xml streams while the main text is
// read; the styles its paragraphs and spans use are named by their
// properties, collected on the way and defined afterwards in styles.xml,
// together with the page layout and the master page that carries the header
// and the footer (those flows arrive after the main text, so they are held).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

constexpr std::string_view kMimeType =
    "application/vnd.oasis.opendocument.text";

constexpr std::string_view kNamespaces =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
    " office:version=\"1.3\"";

constexpr std::string_view kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Date fields show the date as given, not in the client's own format. The
// client finds a data style only among the automatic styles of the part
// that uses it, so both parts carry it.
constexpr std::string_view kDateStyle =
    "<number:date-style style:name=\"DateIso\">"
    "<number:year number:style=\"long\"/><number:text>-</number:text>"
    "<number:month number:style=\"long\"/><number:text>-</number:text>"
    "<number:day number:style=\"long\"/></number:date-style>";

// content.xml goes to the ZIP writer in pieces of about this size.
constexpr size_t kBodyChunkBytes = 64 * 1024;

// A picture whose header gives no size is shown an inch square.
constexpr int64_t kFallbackPictureTwips = 1440;

// Twips as points: 20 to the point, so two decimals are exact.
std::string length(int64_t twips) {
  std::string out;
  uint64_t magnitude = twips < 0 ? 0 - static_cast<uint64_t>(twips)
                                 : static_cast<uint64_t>(twips);
  if (twips < 0) out.push_back('-');
  out += std::to_string(magnitude / 20);
  uint64_t hundredths = magnitude % 20 * 5;
  if (hundredths != 0) {
    out.push_back('.');
    out.push_back(static_cast<char>('0' + hundredths / 10));
    if (hundredths % 10 != 0) {
      out.push_back(static_cast<char>('0' + hundredths % 10));
    }
  }
  out += "pt";
  return out;
}

void appendAttribute(std::string& out, std::string_view name,
                     std::string_view value) {
  out.push_back(' ');
  out.append(name);
  out += "=\"";
  appendXmlEscaped(out, value);
  out.push_back('"');
}

bool isIsoDate(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  for (size_t i = 0; i < date.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (date[i] < '0' || date[i] > '9') return false;
  }
  return true;
}

char tabKindLetter(TabKind kind) {
  switch (kind) {
    case TabKind::left:
      return 'l';
    case TabKind::right:
      return 'r';
    case TabKind::centre:
      return 'c';
    case TabKind::decimal:
      return 'd';
  }
  return 'l';
}

// In a style name: n(one), d(ots), h(yphens), u(nderscores), e(quals).
char leaderLetter(Leader leader) {
  switch (leader) {
    case Leader::none:
      return 'n';
    case Leader::dots:
      return 'd';
    case Leader::hyphens:
      return 'h';
    case Leader::underscores:
      return 'u';
    case Leader::equals:
      return 'e';
  }
  return 'n';
}

// The line drawn for a leader; the client draws the leader character itself
// where it knows one.
const char* leaderStyle(Leader leader) {
  switch (leader) {
    case Leader::none:
      return "none";
    case Leader::dots:
      return "dotted";
    case Leader::hyphens:
      return "dash";
    case Leader::underscores:
    case Leader::equals:
      return "solid";
  }
  return "none";
}

struct ParagraphStyle {
  ParagraphProps props;
  bool breakBefore = false;
};

// The style name spells out every property that differs from the default,
// so equal paragraphs share one style and the name says what it does.
std::string paragraphStyleName(const ParagraphProps& p, bool breakBefore) {
  std::string name = "P";
  auto number = [&name](const char* tag, int64_t value) {
    if (value == 0) return;
    name += tag;
    name += std::to_string(value);
  };
  number("_L", p.left);
  number("_R", p.right);
  number("_F", p.firstLine);
  switch (p.alignment) {
    case Alignment::left:
      break;
    case Alignment::right:
      name += "_Right";
      break;
    case Alignment::centre:
      name += "_Centre";
      break;
    case Alignment::justify:
      name += "_Justify";
      break;
  }
  number("_B", p.spaceBefore);
  number("_A", p.spaceAfter);
  for (const TabStopProps& tab : p.tabs) {
    name += "_T";
    name += std::to_string(tab.position);
    name.push_back(tabKindLetter(tab.kind));
    name.push_back(leaderLetter(tab.leader));
  }
  if (breakBefore) name += "_Break";
  return name;
}

bool isDefaultSpan(const CharProps& c) {
  return (c.font < 0 || c.fontName.empty()) && c.size == 0 && !c.hasColour &&
         !c.bold && !c.italic && !c.underline && !c.strike;
}

struct SpanStyle {
  int64_t font = -1;  // -1: none named
  uint32_t size = 0;
  bool hasColour = false;
  uint32_t colour = 0;
  bool bold = false, italic = false, underline = false, strike = false;
};

SpanStyle spanStyleOf(const CharProps& c) {
  SpanStyle s;
  s.font = c.font >= 0 && !c.fontName.empty() ? c.font : -1;
  s.size = c.size;
  s.hasColour = c.hasColour;
  s.colour = c.colour;
  s.bold = c.bold;
  s.italic = c.italic;
  s.underline = c.underline;
  s.strike = c.strike;
  return s;
}

std::string hexColour(uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", rgb & 0xFFFFFFu);
  return text;
}

std::string spanStyleName(const SpanStyle& s) {
  std::string name = "T";
  if (s.font >= 0) name += "_F" + std::to_string(s.font);
  if (s.size != 0) name += "_Z" + std::to_string(s.size);
  if (s.bold) name += "_B";
  if (s.italic) name += "_I";
  if (s.underline) name += "_U";
  if (s.strike) name += "_S";
  if (s.hasColour) name += "_C" + hexColour(s.colour).substr(1);
  return name;
}

// The section holding the document's own columns, from its start.
constexpr const char* kFirstSectionStyle = "Sect_Document";

std::string sectionStyleName(const Columns& c) {
  return "Sect_" + std::to_string(c.count) + "_" + std::to_string(c.spacing);
}

void appendColumns(std::string& out, const Columns& c) {
  out += "<style:columns";
  appendAttribute(out, "fo:column-count", std::to_string(c.count));
  appendAttribute(out, "fo:column-gap", length(c.spacing));
  out += "/>";
}

// Nonzero when two spaces follow each other in the nine bytes at `p`: the
// high bit of a byte is set where it and the one after it are spaces.
inline uint64_t twoSpacesIn(const char* p) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  uint64_t here = 0, next = 0;
  std::memcpy(&here, p, 8);
  std::memcpy(&next, p + 1, 8);
  auto spaces = [](uint64_t w) {
    uint64_t x = w ^ 0x2020202020202020ull;  // a space becomes zero
    return ~(((x & kLow7) + kLow7) | x | kLow7);
  };
  return spaces(here) & spaces(next);
}

// A part of the package other than the XML ones.
struct PackagedObject {
  std::string path;
  const char* mediaType = "";
  std::vector<uint8_t> data;
};

class OdtParts : public ModelSink {
 public:
  OdtParts(ZipWriter& zip, const WriterOptions& options)
      : zip_(zip),
        date_(options.date),
        sourceName_(options.sourceName),
        savedDate_(options.savedDate),
        liveDates_(options.liveDateFields) {}

  void beginDocument(const DocumentInfo& info) override {
    geometry_ = PrintableGeometry(info, &adjusted_);
    sectionColumns_ = geometry_.columns();
    documentColumns_ = sectionColumns_;
    faces_ = info.faces;
    zip_.addEntry("mimetype", kMimeType, ZipMethod::stored);
    zip_.beginEntry("content.xml");
    body_ += kXmlDeclaration;
    body_ += "<office:document-content";
    body_ += kNamespaces;
    body_ += "><office:automatic-styles>";
    body_ += kDateStyle;
    // The document's own columns go in a section, not on the page: the
    // client drops lines at a column's foot where the page's columns meet
    // a footer taking the bottom margin's room. Its style is an automatic
    // one here, the only place the client looks for a section's. Left
    // unbalanced, the columns fill each page as the page's own would.
    const bool columned = sectionColumns_.count > 1;
    if (columned) {
      body_ += "<style:style";
      appendAttribute(body_, "style:name", kFirstSectionStyle);
      body_ +=
          " style:family=\"section\"><style:section-properties"
          " text:dont-balance-text-columns=\"true\">";
      appendColumns(body_, sectionColumns_);
      body_ += "</style:section-properties></style:style>";
    }
    body_ += "</office:automatic-styles><office:body><office:text>";
    if (columned) openSection(kFirstSectionStyle);
  }

  void beginFlow(Flow flow) override {
    if (flow == Flow::header) headerRead_ = true;
    if (flow == Flow::footer) footerRead_ = true;
  }

  void paragraph(Flow flow, const Paragraph& p) override {
    writeParagraph(flow == Flow::main ? body_ : held(flow).back(), flow, p);
    spill(flow);
  }

  void columnsChange(Flow flow, const Columns& change) override {
    if (flow != Flow::main) return;
    closeSection();
    const Columns c = geometry_.holdColumns(change, &adjusted_);
    sectionColumns_ = c;
    if (c.count <= 1) return;  // the page's single column
    if (c.count == documentColumns_.count &&
        c.spacing == documentColumns_.spacing) {
      openSection(kFirstSectionStyle);
      return;
    }
    std::string name = sectionStyleName(c);
    sectionStyles_.emplace(name, c);
    openSection(name);
  }

  const PrintAdjustments& adjusted() const { return adjusted_; }

  void endDocument(const DocumentInfo& info) override {
    if (pendingBreak_) {
      // A page break at the very end still makes its empty page.
      body_ += "<text:p";
      appendAttribute(body_, "text:style-name", paragraphStyle({}, true));
      body_ += "/>";
      pendingBreak_ = false;
    }
    closeSection();
    body_ += "</office:text></office:body></office:document-content>\n";
    zip_.write(body_);
    std::string().swap(body_);
    zip_.endEntry();
    ZipContent styles;
    stylesXml(info, styles);
    zip_.addEntry("styles.xml", styles);
    zip_.addEntry("meta.xml", metaXml());
    zip_.addEntry("settings.xml", settingsXml());
    for (const PackagedObject& o : objects_) {
      std::string_view data(reinterpret_cast<const char*>(o.data.data()),
                            o.data.size());
      // Compressed images gain nothing from deflate.
      bool compressed = std::string_view(o.mediaType) == "image/png" ||
                        std::string_view(o.mediaType) == "image/jpeg" ||
                        std::string_view(o.mediaType) == "image/gif";
      zip_.addEntry(o.path, data,
                    compressed ? ZipMethod::stored : ZipMethod::deflated);
    }
    zip_.addEntry("META-INF/manifest.xml", manifestXml());
    zip_.finish();
  }

 private:
  HeldText& held(Flow flow) { return flow == Flow::header ? header_ : footer_; }

  // What a paragraph has written so far goes on once it makes a chunk:
  // into content.xml, or into the held header or footer.
  void spill(Flow flow) {
    if (flow != Flow::main) {
      held(flow).settle();
    } else if (body_.size() >= kBodyChunkBytes) {
      zip_.write(body_);
      body_.clear();
    }
  }

  // A long text in pieces, each cut where it ends neither in a space (a
  // run of them is one element) nor inside a character.
  void appendLongText(std::string& out, Flow flow, std::string_view text,
                      bool& afterSpace) {
    auto cuttable = [&text](size_t at) {
      return (static_cast<uint8_t>(text[at]) & 0xC0) != 0x80 &&
             text[at - 1] != ' ';
    };
    while (text.size() > kBodyChunkBytes) {
      size_t cut = kBodyChunkBytes;
      while (cut > kBodyChunkBytes / 2 && !cuttable(cut)) --cut;
      if (!cuttable(cut)) break;  // a long run of spaces packs small anyway
      appendText(out, text.substr(0, cut), afterSpace);
      text.remove_prefix(cut);
      spill(flow);
    }
    appendText(out, text, afterSpace);
  }

  void openSection(const std::string& style) {
    body_ += "<text:section";
    appendAttribute(body_, "text:style-name", style);
    appendAttribute(body_, "text:name",
                    "Section" + std::to_string(++sectionCount_));
    body_ += ">";
    sectionOpen_ = true;
  }

  void closeSection() {
    if (!sectionOpen_) return;
    body_ += "</text:section>";
    sectionOpen_ = false;
  }

  // Paragraphs and spans mostly share the properties of the ones before,
  // so the last style of each kind is kept with its name.
  const std::string& paragraphStyle(const ParagraphProps& props,
                                    bool breakBefore) {
    if (lastParagraph_ && lastParagraph_->style.breakBefore == breakBefore &&
        lastParagraph_->style.props == props) {
      return lastParagraph_->name;
    }
    std::string name = paragraphStyleName(props, breakBefore);
    if (paragraphStyles_.find(name) == paragraphStyles_.end()) {
      paragraphStyles_.emplace(name, ParagraphStyle{props, breakBefore});
    }
    lastParagraph_ =
        LastParagraph{ParagraphStyle{props, breakBefore}, std::move(name)};
    return lastParagraph_->name;
  }

  const std::string& spanStyle(const CharProps& c) {
    if (lastSpan_ && lastSpan_->props == c &&
        lastSpan_->fontName == c.fontName) {
      return lastSpan_->name;
    }
    std::string name;
    if (!isDefaultSpan(c)) {
      SpanStyle s = spanStyleOf(c);
      name = spanStyleName(s);
      if (spanStyles_.find(name) == spanStyles_.end()) {
        spanStyles_.emplace(name, s);
        if (s.font >= 0) fonts_.emplace(s.font, std::string(c.fontName));
      }
    }
    lastSpan_ = LastSpan{c, std::string(c.fontName), std::move(name)};
    lastSpan_->props.fontName = lastSpan_->fontName;
    return lastSpan_->name;
  }

  // Text with its spaces kept: the client collapses runs of them and drops
  // them at a line's start, so those go out as text:s. A run starts at a
  // space after a space, or at a space that opens the line.
  static void appendText(std::string& out, std::string_view text,
                         bool& afterSpace) {
    if (text.empty()) return;
    const size_t size = text.size();
    const char* t = text.data();
    // The next run at or after `from`: the second of two spaces.
    auto nextRun = [&](size_t from) {
      size_t i = from;
      // Eight bytes at a time: most text has no two spaces in a row.
      for (; i + 9 <= size; i += 8) {
        if (twoSpacesIn(t + i) != 0) break;
      }
      for (; i + 1 < size; ++i) {
        if (t[i] == ' ' && t[i + 1] == ' ') return i + 1;
      }
      return size;
    };
    size_t plain = 0;
    size_t run = afterSpace && t[0] == ' ' ? 0 : nextRun(0);
    while (run < size) {
      appendXmlEscaped(out, text.substr(plain, run - plain));
      size_t end = run;
      while (end < size && t[end] == ' ') ++end;
      const size_t count = end - run;
      out += count == 1 ? "<text:s/>"
                        : "<text:s text:c=\"" + std::to_string(count) + "\"/>";
      plain = end;
      run = nextRun(end);
    }
    appendXmlEscaped(out, text.substr(plain));
    afterSpace = t[size - 1] == ' ';
  }

  void writeParagraph(std::string& out, Flow flow, const Paragraph& p) {
    bool main = flow == Flow::main;
    const Columns columns = main ? sectionColumns_ : Columns{};
    const ParagraphProps& held =
        geometry_.holdParagraph(p.props, columns, heldProps_, &adjusted_);
    const int64_t line = geometry_.lineWidth(held, columns);
    bool open = false;     // a text:p is open
    bool shown = false;    // this paragraph wrote a text:p
    bool broken = false;   // it held a page break
    bool content = false;  // it held anything but anchors
    bool afterSpace = true;
    auto openParagraph = [&] {
      out += "<text:p";
      appendAttribute(out, "text:style-name",
                      paragraphStyle(held, main && pendingBreak_));
      out += ">";
      pendingBreak_ = false;
      open = shown = true;
      afterSpace = true;
    };
    for (const Span& span : p.spans) {
      CharProps spanProps = span.props;
      spanProps.size = geometry_.holdFontSize(spanProps.size, line, &adjusted_);
      const std::string& spanName = spanStyle(spanProps);
      bool spanOpen = false;
      for (uint32_t i = span.begin; i < span.end && i < p.items.size(); ++i) {
        spill(flow);
        const Inline& item = p.items[i];
        if (item.kind == InlineKind::headerAnchor ||
            item.kind == InlineKind::footerAnchor) {
          continue;
        }
        content = true;
        if (item.kind == InlineKind::pageBreak) {
          // A page break is a property of the paragraph after it: the rest
          // of this one goes on in a new text:p that starts the page.
          if (!main) continue;
          if (spanOpen) out += "</text:span>";
          if (open) out += "</text:p>";
          spanOpen = open = false;
          pendingBreak_ = broken = true;
          continue;
        }
        if (!open) openParagraph();
        if (!spanOpen && !spanName.empty()) {
          out += "<text:span";
          appendAttribute(out, "text:style-name", spanName);
          out += ">";
          spanOpen = true;
        }
        switch (item.kind) {
          case InlineKind::text:
            appendLongText(out, flow, p.textOf(item), afterSpace);
            continue;
          case InlineKind::tab:
            out += "<text:tab/>";
            break;
          case InlineKind::lineBreak:
            out += "<text:line-break/>";
            afterSpace = true;
            continue;
          case InlineKind::pageNumber:
            out +=
                "<text:page-number text:select-page=\"current\">1"
                "</text:page-number>";
            break;
          case InlineKind::date:
            // A live field is brought up to date by the client; the date
            // it holds shows until then.
            out += liveDates_ ? "<text:date text:fixed=\"false\""
                              : "<text:date text:fixed=\"true\"";
            out += " style:data-style-name=\"DateIso\"";
            if (isIsoDate(date_)) {
              appendAttribute(out, "text:date-value", date_);
            }
            out += ">";
            appendXmlEscaped(out, date_);
            out += "</text:date>";
            break;
          case InlineKind::object:
            if (item.offset < p.objects.size()) {
              writeObject(out, p.objects[item.offset]);
            }
            break;
          default:
            break;
        }
        afterSpace = false;
      }
      if (spanOpen) out += "</text:span>";
    }
    if (open) {
      out += "</text:p>";
    } else if (!shown && !broken && (content || p.items.empty())) {
      // An empty paragraph is an empty line; one that held only the
      // header's or footer's anchor is no line of the body.
      openParagraph();
      out += "</text:p>";
    }
  }

  std::string objectPath(const char* folder, const ObjectInfo& o) {
    std::string stem = o.index >= 0 ? "object-" + std::to_string(o.index)
                                    : std::string("object");
    std::string extension = mediaTypeExtension(o.type);
    std::string path = std::string(folder) + stem + "." + extension;
    for (int n = 2; objectPaths_.count(path) != 0; ++n) {
      path = std::string(folder) + stem + "-" + std::to_string(n) + "." +
             extension;
    }
    objectPaths_.insert(path);
    return path;
  }

  void writeObject(std::string& out, const ObjectInfo& o) {
    std::string label =
        o.index >= 0 ? "object " + std::to_string(o.index) : "object";
    if (!o.read || o.data.empty()) {
      std::string text = "[" + label + ": " +
                         (o.read            ? std::string("empty")
                          : o.error.empty() ? std::string("not read")
                                            : "not read: " + o.error) +
                         "]";
      appendXmlEscaped(out, text);
      return;
    }
    bool picture = isPicture(o.type);
    std::string path = objectPath(picture ? "Pictures/" : "Objects/", o);
    objects_.push_back(PackagedObject{
        path, mediaTypeName(o.type), {o.data.begin(), o.data.end()}});
    if (!picture) {
      // Kept whole in the package; the page says where.
      appendXmlEscaped(out, "[" + label + ": " + mediaTypeName(o.type) +
                                ", in the package as " + path + "]");
      return;
    }
    int64_t width =
        o.natural.width > 0 ? o.natural.width : kFallbackPictureTwips;
    int64_t height =
        o.natural.height > 0 ? o.natural.height : kFallbackPictureTwips;
    out += "<draw:frame";
    appendAttribute(out, "draw:name", label);
    out += " text:anchor-type=\"as-char\"";
    appendAttribute(out, "svg:width", length(width));
    appendAttribute(out, "svg:height", length(height));
    out += " draw:z-index=\"0\"><draw:image";
    appendAttribute(out, "xlink:href", path);
    out +=
        " xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\">"
        "<svg:title>";
    appendXmlEscaped(out, label);
    out += "</svg:title></draw:image></draw:frame>";
  }

  static void appendParagraphProperties(std::string& out,
                                        const ParagraphStyle& s) {
    const ParagraphProps& p = s.props;
    out += "<style:paragraph-properties";
    appendAttribute(out, "fo:margin-left", length(p.left));
    appendAttribute(out, "fo:margin-right", length(p.right));
    appendAttribute(out, "fo:text-indent", length(p.firstLine));
    appendAttribute(out, "fo:margin-top", length(p.spaceBefore));
    appendAttribute(out, "fo:margin-bottom", length(p.spaceAfter));
    const char* align = "start";
    if (p.alignment == Alignment::right) align = "end";
    if (p.alignment == Alignment::centre) align = "center";
    if (p.alignment == Alignment::justify) align = "justify";
    appendAttribute(out, "fo:text-align", align);
    if (s.breakBefore) out += " fo:break-before=\"page\"";
    if (p.tabs.empty()) {
      out += "/>";
      return;
    }
    out += "><style:tab-stops>";
    for (const TabStopProps& tab : p.tabs) {
      // The document measures stops from the margin; the client measures
      // them from the paragraph's indent.
      out += "<style:tab-stop";
      appendAttribute(out, "style:position", length(tab.position - p.left));
      switch (tab.kind) {
        case TabKind::left:
          break;
        case TabKind::right:
          out += " style:type=\"right\"";
          break;
        case TabKind::centre:
          out += " style:type=\"center\"";
          break;
        case TabKind::decimal:
          out += " style:type=\"char\" style:char=\".\"";
          break;
      }
      if (tab.leader != Leader::none) {
        appendAttribute(out, "style:leader-style", leaderStyle(tab.leader));
        appendAttribute(out, "style:leader-text",
                        std::string(1, leaderChar(tab.leader)));
      }
      out += "/>";
    }
    out += "</style:tab-stops></style:paragraph-properties>";
  }

  void appendTextProperties(std::string& out, const SpanStyle& s) const {
    out += "<style:text-properties";
    if (s.font >= 0) {
      auto found = fonts_.find(s.font);
      if (found != fonts_.end()) {
        appendAttribute(out, "style:font-name", found->second);
      }
    }
    if (s.size != 0) {
      std::string size = std::to_string(s.size) + "pt";
      appendAttribute(out, "fo:font-size", size);
      appendAttribute(out, "style:font-size-asian", size);
      appendAttribute(out, "style:font-size-complex", size);
    }
    if (s.hasColour) appendAttribute(out, "fo:color", hexColour(s.colour));
    if (s.bold) {
      out +=
          " fo:font-weight=\"bold\" style:font-weight-asian=\"bold\""
          " style:font-weight-complex=\"bold\"";
    }
    if (s.italic) {
      out +=
          " fo:font-style=\"italic\" style:font-style-asian=\"italic\""
          " style:font-style-complex=\"italic\"";
    }
    if (s.underline) {
      out +=
          " style:text-underline-style=\"solid\""
          " style:text-underline-width=\"auto\""
          " style:text-underline-color=\"font-color\"";
    }
    if (s.strike) out += " style:text-line-through-style=\"solid\"";
    out += "/>";
  }

  // The flow's paragraphs are held, not copied: they can be most of the part.
  static void appendFlow(ZipContent& content, const char* element,
                         HeldText* paragraphs) {
    content.text() += "<style:";
    content.text() += element;
    content.text() += ">";
    // A header or footer needs a paragraph to be one.
    if (paragraphs == nullptr || paragraphs->empty()) {
      content.text() += "<text:p text:style-name=\"P\"/>";
    } else {
      content.hold(*paragraphs);
    }
    content.text() += "</style:";
    content.text() += element;
    content.text() += ">";
  }

  void stylesXml(const DocumentInfo& info, ZipContent& content) {
    // The flows' own empty paragraphs use the default style.
    paragraphStyle({}, false);
    std::string& out = content.text();
    out += kXmlDeclaration;
    out += "<office:document-styles";
    out += kNamespaces;
    out += "><office:font-face-decls>";
    // Each face under the document's name, naming the face the client will
    // find, its kind and pitch; the default first.
    std::set<std::string> faces;
    const std::string defaultName = info.defaultFontName();
    appendFontFace(out, faces, defaultName, info.defaultFace());
    for (const auto& [index, name] : fonts_) {
      appendFontFace(out, faces, name,
                     static_cast<uint64_t>(index) < faces_.size()
                         ? faces_[static_cast<size_t>(index)]
                         : faceFor(name));
    }
    const std::string defaultSize = std::to_string(kDefaultPointSize) + "pt";
    out +=
        "</office:font-face-decls><office:styles>"
        "<style:default-style style:family=\"paragraph\">"
        "<style:paragraph-properties style:tab-stop-distance=\"36pt\"/>"
        "<style:text-properties";
    appendAttribute(out, "style:font-name", defaultName);
    appendAttribute(out, "fo:font-size", defaultSize);
    appendAttribute(out, "style:font-size-asian", defaultSize);
    appendAttribute(out, "style:font-size-complex", defaultSize);
    out +=
        "/></style:default-style>"
        "<style:style style:name=\"Standard\" style:family=\"paragraph\""
        " style:class=\"text\"/>";
    for (const auto& [name, style] : paragraphStyles_) {
      out += "<style:style";
      appendAttribute(out, "style:name", name);
      out +=
          " style:family=\"paragraph\" style:parent-style-name=\"Standard\">";
      appendParagraphProperties(out, style);
      out += "</style:style>";
    }
    for (const auto& [name, style] : spanStyles_) {
      out += "<style:style";
      appendAttribute(out, "style:name", name);
      out += " style:family=\"text\">";
      appendTextProperties(out, style);
      out += "</style:style>";
    }
    for (const auto& [name, columns] : sectionStyles_) {
      out += "<style:style";
      appendAttribute(out, "style:name", name);
      out += " style:family=\"section\"><style:section-properties>";
      appendColumns(out, columns);
      out += "</style:section-properties></style:style>";
    }
    const PageSetup& page = geometry_.page();
    out += "</office:styles><office:automatic-styles>";
    out += kDateStyle;
    out +=
        "<style:page-layout style:name=\"Page\">"
        "<style:page-layout-properties";
    appendAttribute(out, "fo:page-width", length(page.width));
    appendAttribute(out, "fo:page-height", length(page.height));
    appendAttribute(out, "style:print-orientation",
                    page.width > page.height ? "landscape" : "portrait");
    // With a header the page's margin ends where the header starts, and
    // the header's least height reaches down to the document's margin: the
    // body starts there until the header grows past it (the spacing gives
    // way first). The footer likewise, its last line at its distance.
    appendAttribute(
        out, "fo:margin-top",
        length(headerRead_ ? page.headerDistance() : page.marginTop));
    appendAttribute(
        out, "fo:margin-bottom",
        length(footerRead_ ? page.footerDistance() : page.marginBottom));
    appendAttribute(out, "fo:margin-left", length(page.marginLeft));
    appendAttribute(out, "fo:margin-right", length(page.marginRight));
    out += "></style:page-layout-properties>";
    appendHeaderStyle(out, "header", "fo:margin-bottom",
                      page.marginTop - page.headerDistance());
    appendHeaderStyle(out, "footer", "fo:margin-top",
                      page.marginBottom - page.footerDistance());
    out +=
        "</style:page-layout></office:automatic-styles>"
        "<office:master-styles><style:master-page style:name=\"Standard\""
        " style:page-layout-name=\"Page\">";
    // An empty first-page header or footer, with a paragraph in it, is what
    // leaves the real one off the first page in the client.
    if (headerRead_) {
      appendFlow(content, "header", &header_);
      if (info.headerOffFirstPage) appendFlow(content, "header-first", nullptr);
    }
    if (footerRead_) {
      appendFlow(content, "footer", &footer_);
      if (info.footerOffFirstPage) appendFlow(content, "footer-first", nullptr);
    }
    content.text() += "</style:master-page></office:master-styles>";
    content.text() += "</office:document-styles>\n";
  }

  std::string metaXml() const {
    std::string out;
    out += kXmlDeclaration;
    out += "<office:document-meta";
    out += kNamespaces;
    out += "><office:meta><meta:generator>";
    appendXmlEscaped(out, generatorName());
    out += "</meta:generator>";
    if (!sourceName_.empty()) {
      out += "<dc:title>";
      appendXmlEscaped(out, sourceName_);
      out += "</dc:title>";
    }
    // When the document was saved, never when it was converted.
    if (!savedDate_.empty()) {
      out += "<dc:date>";
      appendXmlEscaped(out, savedDate_);
      out += "</dc:date>";
    }
    out += "</office:meta></office:document-meta>\n";
    return out;
  }

  // Tab stops are written from the paragraph's indent, which this setting
  // says (and which clients that ignore it assume).
  static std::string settingsXml() {
    std::string out;
    out += kXmlDeclaration;
    out += "<office:document-settings";
    out += kNamespaces;
    out +=
        "><office:settings>"
        "<config:config-item-set config:name=\"ooo:configuration-settings\">"
        "<config:config-item config:name=\"TabsRelativeToIndent\""
        " config:type=\"boolean\">true</config:config-item>"
        "</config:config-item-set></office:settings>"
        "</office:document-settings>\n";
    return out;
  }

  std::string manifestXml() const {
    std::string out;
    out += kXmlDeclaration;
    out +=
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:"
        "xmlns:manifest:1.0\" manifest:version=\"1.3\">"
        "<manifest:file-entry manifest:full-path=\"/\" "
        "manifest:version=\"1.3\"";
    appendAttribute(out, "manifest:media-type", kMimeType);
    out += "/>";
    auto entry = [&out](std::string_view path, std::string_view type) {
      out += "<manifest:file-entry";
      appendAttribute(out, "manifest:full-path", path);
      appendAttribute(out, "manifest:media-type", type);
      out += "/>";
    };
    entry("content.xml", "text/xml");
    entry("styles.xml", "text/xml");
    entry("meta.xml", "text/xml");
    entry("settings.xml", "text/xml");
    for (const PackagedObject& o : objects_) entry(o.path, o.mediaType);
    out += "</manifest:manifest>\n";
    return out;
  }

  // A font face declaration, once per name.
  static void appendFontFace(std::string& out, std::set<std::string>& seen,
                             const std::string& name, const Face& face) {
    if (!seen.insert(name).second) return;
    out += "<style:font-face";
    appendAttribute(out, "style:name", name);
    // Quoted as a family name; a name holding an apostrophe is quoted the
    // other way.
    bool apostrophe = face.family.find('\'') != std::string::npos;
    std::string quote = apostrophe ? "\"" : "'";
    appendAttribute(out, "svg:font-family", quote + face.family + quote);
    if (face.kind != FaceKind::symbol) {
      appendAttribute(out, "style:font-family-generic",
                      faceKindName(face.kind));
    }
    appendAttribute(out, "style:font-pitch", facePitchName(face.pitch));
    out += "/>";
  }

  // The least height is the room between the header's distance and the
  // margin; the spacing, which gives way as the header grows, is that room
  // less the client's smallest header.
  static void appendHeaderStyle(std::string& out, const char* element,
                                const char* spacingAttribute, int64_t room) {
    constexpr int64_t kSmallestHeader = 57;  // twips, 1 mm
    if (room < 0) room = 0;
    out += std::string("<style:") + element +
           "-style><style:header-footer-properties";
    appendAttribute(out, "fo:min-height", length(room));
    appendAttribute(out, spacingAttribute,
                    length(std::max<int64_t>(0, room - kSmallestHeader)));
    out += " style:dynamic-spacing=\"true\"/></style:" + std::string(element) +
           "-style>";
  }

  ZipWriter& zip_;
  std::string date_;
  std::string sourceName_;
  std::string savedDate_;
  bool liveDates_ = false;
  std::vector<Face> faces_;
  PrintableGeometry geometry_;
  PrintAdjustments adjusted_;
  ParagraphProps heldProps_;  // the held copy of a paragraph's properties
  Columns sectionColumns_;    // the main text's columns from here on, held
  Columns documentColumns_;   // those it starts in
  std::string body_;          // content.xml not yet given to the ZIP writer
  HeldText header_, footer_;
  bool headerRead_ = false, footerRead_ = false;
  bool pendingBreak_ = false;  // the next main paragraph starts a page
  bool sectionOpen_ = false;
  int sectionCount_ = 0;
  struct LastParagraph {
    ParagraphStyle style;
    std::string name;
  };
  struct LastSpan {
    CharProps props;  // its fontName views `fontName` below
    std::string fontName;
    std::string name;
  };
  std::optional<LastParagraph> lastParagraph_;
  std::optional<LastSpan> lastSpan_;
  std::map<std::string, ParagraphStyle> paragraphStyles_;
  std::map<std::string, SpanStyle> spanStyles_;
  std::map<std::string, Columns> sectionStyles_;
  std::map<int64_t, std::string> fonts_;  // registry index to face name
  std::vector<PackagedObject> objects_;
  std::set<std::string> objectPaths_;
};

class OdtWriter : private PackageOutputHolder, public ModelWriter {
 public:
  OdtWriter(const WriterOptions& options, Output& output)
      : PackageOutputHolder(output),
        ModelWriter(options, guard, writer_),
        sink_(*this),
        zip_(sink_, {}, deflateWorkersFor(options.packageThreads)),
        writer_(zip_, options) {}

  std::string failure() const override {
    return zip_.ok() ? "" : "cannot make the package: " + zip_.error();
  }
  std::vector<std::string> warnings() const override {
    return writer_.adjusted().warnings();
  }

 private:
  void finishDocument() override {
    if (!zip_.ok()) {
      // Whatever went out is no package.
      guard.refuse();
      emit("\n");
    }
    flush();
  }

  // The ZIP writer's bytes go through the writer's buffer.
  class Sink : public Output {
   public:
    explicit Sink(OdtWriter& writer) : writer_(writer) {}
    bool write(std::string_view bytes) override {
      writer_.emit(bytes);
      return writer_.outputOk();
    }

   private:
    OdtWriter& writer_;
  };

  Sink sink_;
  ZipWriter zip_;
  OdtParts writer_;
};

}  // namespace

std::unique_ptr<Writer> makeOdtWriter(const WriterOptions& options,
                                      Output& output) {
  return std::make_unique<OdtWriter>(options, output);
}

}  // namespace msw::host
