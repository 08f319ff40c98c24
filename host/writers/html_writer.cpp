// One standalone UTF-8 HTML page. Every byte of text and every name from the
// document is escaped: text as character references, font names as CSS
// escapes inside a quoted CSS string inside a quoted attribute, so no
// document can add an element, an attribute or a style rule of its own. The
// page also forbids scripts outright.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "host/model/document_model.h"
#include "host/writers/writers.h"
#include "host/writers/xml_text.h"

namespace msw::host {

namespace {

constexpr int64_t kTwipsPerPoint = 20;
constexpr int64_t kDefaultTabTwips = 720;
// A line of the widest page holds 50 stops and the default ones after them
// at most; tabs past this many in one line stay tab characters, since each
// laid-out one wraps (and copies) the whole line before it.
constexpr size_t kMaxTabsPerLine = 64;

const char* const kStyleSheet =
    "html{background:#e9e9e6}"
    "body{margin:0;padding:24px 0;font-family:serif;font-size:12pt;"
    "color:#000}"
    ".sheet{display:flex;flex-direction:column;box-sizing:border-box;"
    "max-width:100%;margin:0 auto;background:#fff;"
    "box-shadow:0 1px 4px rgba(0,0,0,.35)}"
    ".sheet>header{order:-1;margin-bottom:18pt}"
    ".sheet>footer{margin-top:18pt}"
    "p{margin:0;white-space:pre-wrap;overflow-wrap:break-word}"
    ".tab{display:inline-flex;align-items:baseline;white-space:pre}"
    ".tc{display:inline-block;width:0;overflow:hidden}"
    ".lead{flex:1 1 auto;margin:0 2pt}"
    ".lead-dot{border-bottom:1.5px dotted}"
    ".lead-dash{border-bottom:1px dashed}"
    ".lead-line{border-bottom:1px solid}"
    ".lead-double{border-bottom:3px double}"
    ".ctr{display:inline-block;transform:translateX(-50%)}"
    "hr.page-break{border:0;border-top:1px dashed #aaa;margin:12pt 0;"
    "break-after:page}"
    "img.object{max-width:100%;vertical-align:bottom}"
    "@media print{html{background:none}body{padding:0}"
    ".sheet{box-shadow:none}hr.page-break{border:0;margin:0}}";

// Input bytes escaped or encoded per piece, so that a long text or a large
// picture makes no copy of its size.
constexpr size_t kEscapeSlice = 16 * 1024;
constexpr size_t kBase64Slice = 48 * 1024;

std::string points(int64_t twips) {
  char text[32];
  int64_t whole = twips / kTwipsPerPoint;
  int64_t rest = (twips < 0 ? -twips : twips) % kTwipsPerPoint;
  if (rest == 0) {
    std::snprintf(text, sizeof text, "%lldpt", static_cast<long long>(whole));
  } else {
    std::snprintf(text, sizeof text, "%s%lld.%02lldpt",
                  twips < 0 && whole == 0 ? "-" : "",
                  static_cast<long long>(whole),
                  static_cast<long long>(rest * 5));
  }
  return text;
}

// A font name as a CSS string with the generic family of its face:
// everything but letters, digits and blanks is written as a CSS escape, so
// the name cannot end the string, the declaration or the attribute around
// it. Text in the Symbol face is mapped to Unicode, so it names the face
// that has those glyphs instead.
std::string cssFontFamily(std::string_view documentName, const Face& face) {
  std::string_view utf8Name =
      face.symbolEncoded ? std::string_view(face.family) : documentName;
  std::string out = "\"";
  size_t i = 0;
  while (i < utf8Name.size()) {
    unsigned char c = static_cast<unsigned char>(utf8Name[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == ' ') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence (the code page table made it).
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0) {
      cp = c & 0x07u;
      len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0Fu;
      len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1Fu;
      len = 2;
    }
    for (size_t k = 1; k < len && i + k < utf8Name.size(); ++k) {
      cp = cp << 6 | (static_cast<unsigned char>(utf8Name[i + k]) & 0x3Fu);
    }
    i += len;
    if (cp < 0x20 || cp == 0x7F) continue;
    char esc[16];
    std::snprintf(esc, sizeof esc, "\\%X ", cp);
    out += esc;
  }
  out += "\"";
  // The generic family to fall back on, from the face table.
  switch (face.kind) {
    case FaceKind::swiss:
      out += ",sans-serif";
      break;
    case FaceKind::modern:
      out += ",monospace";
      break;
    case FaceKind::script:
      out += ",cursive";
      break;
    case FaceKind::decorative:
      out += ",fantasy";
      break;
    case FaceKind::roman:
    case FaceKind::symbol:
      out += ",serif";
      break;
  }
  return out;
}

void appendBase64(std::string& out, std::span<const uint8_t> data) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (i + 1 == data.size()) {
    uint32_t v = data[i] << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (i + 2 == data.size()) {
    uint32_t v = data[i] << 16 | data[i + 1] << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
}

const char* leaderClass(Leader leader) {
  switch (leader) {
    case Leader::dots:
      return "lead lead-dot";
    case Leader::hyphens:
      return "lead lead-dash";
    case Leader::underscores:
      return "lead lead-line";
    case Leader::equals:
      return "lead lead-double";
    case Leader::none:
      break;
  }
  return "lead";
}

bool isAnchor(const Inline& item) {
  return item.kind == InlineKind::headerAnchor ||
         item.kind == InlineKind::footerAnchor;
}

class HtmlWriter : private ModelSink, public ModelWriter {
 public:
  HtmlWriter(const WriterOptions& options, Output& output)
      : ModelWriter(options, output, *this) {}

 private:
  // The sink's calls stay the base's; these names would hide them.
  using ModelWriter::beginDocument;
  using ModelWriter::endDocument;

  // ModelSink, from the model.
  void beginDocument(const DocumentInfo& info) override {
    dateField_ = "<span class=\"field date\">";
    appendHtmlEscaped(dateField_, info.date);
    dateField_ += "</span>";
    fontCount_ = info.fonts.size();
    faces_ = info.faces;
    std::string out =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
        "'none'; style-src 'unsafe-inline'; img-src data:\">\n"
        "<meta name=\"generator\" content=\"mswconv\">\n<title>";
    appendHtmlEscaped(out, options().title);
    out += "</title>\n<style>";
    out += kStyleSheet;
    out += "</style>\n</head>\n<body>\n";
    const PageSetup& page = info.page;
    out += "<div class=\"sheet\" style=\"width:" + points(page.width) +
           ";padding:" + points(page.marginTop) + " " +
           points(page.marginRight) + " " + points(page.marginBottom) + " " +
           points(page.marginLeft) + "\">\n<main>\n";
    emit(out);
    if (info.sectioned) openColumns(info.columns);
  }

  void beginFlow(Flow flow) override {
    if (flow == Flow::header) emit("<header>\n");
    if (flow == Flow::footer) emit("<footer>\n");
  }

  void columnsChange(Flow /*flow*/, const Columns& columns) override {
    closeColumns();
    // A single column after a section's end is outside any section.
    if (!(columns == Columns{})) openColumns(columns);
  }

  void endFlow(Flow flow) override {
    switch (flow) {
      case Flow::main:
        closeColumns();
        emit("</main>\n");
        break;
      case Flow::header:
        emit("</header>\n");
        break;
      case Flow::footer:
        emit("</footer>\n");
        break;
    }
  }

  void endDocument(const DocumentInfo& /*info*/) override {
    emit("</div>\n</body>\n</html>\n");
  }

  void openColumns(const Columns& c) {
    std::string out = "<div class=\"columns\"";
    if (c.count > 1) {
      out += " style=\"column-count:" + std::to_string(c.count) +
             ";column-gap:" + points(c.spacing) + "\"";
    }
    out += ">\n";
    emit(out);
    columnsOpen_ = true;
  }

  void closeColumns() {
    if (!columnsOpen_) return;
    emit("</div>\n");
    columnsOpen_ = false;
  }

  // --- paragraphs

  // A page break ends the stretch before it as a paragraph of its own and
  // becomes a rule; one alone in its paragraph ends that paragraph, so the
  // mark after it is not a further empty line.
  void paragraph(Flow /*flow*/, const Paragraph& p) override {
    ItemWalk walk(p);
    if (p.items.pageBreaks() == 0) {
      // One stretch: the model has counted what the walk below would.
      const size_t count = p.items.size() - p.items.anchors();
      if (count != 0 || p.ended) {
        writeParagraph(p, walk, count, p.items.trailingBreaks());
      }
      return;
    }
    bool afterLoneBreak = false;
    while (true) {
      ItemWalk start = walk;
      size_t count = 0, trailingBreaks = 0;
      bool broken = false;
      for (; !walk.done(); walk.next()) {
        const Inline& item = walk.item();
        if (item.kind == InlineKind::pageBreak) {
          broken = true;
          break;
        }
        if (isAnchor(item)) continue;
        ++count;
        trailingBreaks =
            item.kind == InlineKind::lineBreak ? trailingBreaks + 1 : 0;
      }
      if (broken) {
        if (count != 0) writeParagraph(p, start, count, trailingBreaks);
        emit("<hr class=\"page-break\">\n");
        afterLoneBreak = count == 0;
        walk.next();
        continue;
      }
      if (count != 0 || (p.ended && !afterLoneBreak)) {
        writeParagraph(p, start, count, trailingBreaks);
      }
      return;
    }
  }

  // Leaves `walk` at the end of what it wrote.
  void writeParagraph(const Paragraph& p, ItemWalk& walk, size_t count,
                      size_t trailingBreaks) {
    const ParagraphProps& props = p.props;
    std::string out = "<p";
    std::string style;
    if (props.alignment == Alignment::centre) style += "text-align:center;";
    if (props.alignment == Alignment::right) style += "text-align:right;";
    if (props.alignment == Alignment::justify) style += "text-align:justify;";
    if (props.left != 0) style += "margin-left:" + points(props.left) + ";";
    if (props.right != 0) style += "margin-right:" + points(props.right) + ";";
    if (props.firstLine != 0) {
      style += "text-indent:" + points(props.firstLine) + ";";
    }
    if (props.spaceBefore != 0) {
      style += "margin-top:" + points(props.spaceBefore) + ";";
    }
    if (props.spaceAfter != 0) {
      style += "margin-bottom:" + points(props.spaceAfter) + ";";
    }
    if (!style.empty()) {
      style.pop_back();
      out += " style=\"" + style + "\"";
    }
    out += ">";
    emit(out);
    // Lines split at line breaks; each lays out its own tabs.
    bool firstLine = true;
    while (true) {
      writeLine(p, walk, firstLine);
      if (walk.done() || walk.item().kind != InlineKind::lineBreak) break;
      walk.next();
      emit("<br>");
      firstLine = false;
    }
    // An empty paragraph still takes its line, as an empty line does.
    if (count == 0 || trailingBreaks != 0) emit("<br>");
    emit("</p>\n");
  }

  // The span that opens text of `c`, kept for the last few properties
  // seen: a document goes back and forth between a handful of them.
  const std::string& spanFor(const CharProps& c) {
    for (const SpanMade& made : spans_) {
      if (made.used && made.props == c) return made.open;
    }
    SpanMade& made = spans_[nextSpan_];
    nextSpan_ = (nextSpan_ + 1) % spans_.size();
    made.open = makeSpan(c);
    made.props = c;
    made.used = true;
    return made.open;
  }

  std::string makeSpan(const CharProps& c) const {
    std::string style;
    if (c.font >= 0 && static_cast<uint64_t>(c.font) < fontCount_) {
      style += "font-family:" +
               cssFontFamily(c.fontName, faces_[static_cast<size_t>(c.font)]) +
               ";";
    }
    if (c.size > 0) style += "font-size:" + std::to_string(c.size) + "pt;";
    if (c.hasColour) {
      char colour[16];
      std::snprintf(colour, sizeof colour, "#%06x", c.colour & 0xFFFFFFu);
      style += std::string("color:") + colour + ";";
    }
    if (c.bold) style += "font-weight:bold;";
    if (c.italic) style += "font-style:italic;";
    if (c.underline || c.strike) {
      style += "text-decoration:";
      if (c.underline) style += "underline ";
      if (c.strike) style += "line-through ";
      style.back() = ';';
    }
    if (style.empty()) return "";
    style.pop_back();
    std::string out = "<span style=\"";
    appendHtmlEscaped(out, style);
    out += "\">";
    return out;
  }

  // Writes consecutive items of one style inside one span, as a run of a
  // line's segment.
  struct Run {
    bool started = false;
    bool spanOpen = false;
    CharProps props;
  };
  void runItem(Run& run, const Paragraph& p, const ItemWalk& walk) {
    const CharProps& props = walk.props();
    if (!run.started || !(run.props == props)) {
      if (run.spanOpen) emit("</span>");
      const std::string& open = spanFor(props);
      emit(open);
      run.spanOpen = !open.empty();
      run.props = props;
      run.started = true;
    }
    const Inline& item = walk.item();
    switch (item.kind) {
      case InlineKind::text: {
        std::string_view text = p.textOf(item);
        // Escaped straight into the output's buffer: a reference is at
        // most six bytes.
        for (size_t at = 0; at < text.size(); at += kEscapeSlice) {
          const std::string_view slice = text.substr(at, kEscapeSlice);
          appendHtmlEscaped(room(6 * slice.size()), slice);
        }
        break;
      }
      case InlineKind::tab:
        emit("\t");
        break;
      case InlineKind::pageNumber:
        emit("<span class=\"field page-number\">#</span>");
        break;
      case InlineKind::date:
        emit(dateField_);
        break;
      case InlineKind::object:
        writeObject(p.objects[item.offset]);
        break;
      default:
        break;
    }
  }
  void endRun(Run& run) {
    if (run.spanOpen) emit("</span>");
    run = Run{};
  }

  // A picture a browser shows goes into the page; any other object links to
  // where it was extracted, or is named.
  void writeObject(const ObjectInfo& o) {
    std::string label = "object ";
    label += o.index >= 0 ? std::to_string(o.index) : "?";
    std::string html;
    if (o.read && isWebImage(o.type)) {
      html = "<img class=\"object\" alt=\"" + label + "\" src=\"data:";
      html += mediaTypeName(o.type);
      html += ";base64,";
      emit(html);
      for (size_t at = 0; at < o.data.size(); at += kBase64Slice) {
        html.clear();
        appendBase64(html, o.data.subspan(
                               at, std::min(kBase64Slice, o.data.size() - at)));
        emit(html);
      }
      emit("\">");
    } else if (!o.extractedPath.empty()) {
      html = "<a class=\"object\" href=\"";
      appendHtmlEscaped(html,
                        linkPath(o.extractedPath, options().outputDirectory));
      html += "\">[" + label + "]</a>";
      emit(html);
    } else {
      emit("<span class=\"object\">[" + label + "]</span>");
    }
  }

  // Where the n-th tab of a line goes: the n-th stop, or past the last one
  // at the default interval.
  static TabStopProps stopFor(const ParagraphProps& props, size_t n) {
    const std::vector<TabStopProps>& tabs = props.tabs;
    if (n < tabs.size()) return tabs[n];
    int64_t last = tabs.empty() ? 0 : tabs.back().position;
    int64_t extra = static_cast<int64_t>(n - tabs.size()) + 1;
    TabStopProps stop;
    stop.position = (last / kDefaultTabTwips + extra) * kDefaultTabTwips;
    return stop;
  }

  static bool endsLine(const Inline& item) {
    return item.kind == InlineKind::lineBreak ||
           item.kind == InlineKind::pageBreak;
  }

  // One line from `walk` to its line break or the paragraph's end, leaving
  // `walk` there. Its tabs become boxes that reach from the line's start to
  // their stop, so every segment starts (or ends, or centres) where the
  // document put it, and a leader fills the gap. A box holds everything
  // before its tab, so the boxes of all laid-out tabs open first, the last
  // tab's outermost.
  void writeLine(const Paragraph& p, ItemWalk& walk, bool firstLine) {
    const ParagraphProps& props = p.props;
    size_t tabs = 0;
    if (p.items.tabs() != 0) {
      for (ItemWalk scan = walk;
           !scan.done() && !endsLine(scan.item()) && tabs < kMaxTabsPerLine;
           scan.next()) {
        if (scan.item().kind == InlineKind::tab) ++tabs;
      }
    }
    int64_t origin = props.left + (firstLine ? props.firstLine : 0);
    for (size_t n = tabs; n > 0; --n) {
      int64_t width =
          std::max<int64_t>(stopFor(props, n - 1).position - origin, 0);
      emit("<span class=\"tab\" style=\"min-width:" + points(width) +
           "\"><span>");
    }
    Run run;
    size_t tabNumber = 0;
    const char* close = "";  // what ends the segment after a tab
    for (; !walk.done() && !endsLine(walk.item()); walk.next()) {
      const Inline& item = walk.item();
      if (isAnchor(item)) continue;
      if (item.kind != InlineKind::tab || tabNumber == kMaxTabsPerLine) {
        runItem(run, p, walk);
        continue;
      }
      endRun(run);
      emit(close);
      TabStopProps stop = stopFor(props, tabNumber++);
      emit(std::string("<span class=\"tc\">\t</span></span><span class=\"") +
           leaderClass(item.leader) + "\"></span>");
      if (stop.kind == TabKind::right || stop.kind == TabKind::decimal) {
        emit("<span>");
        close = "</span></span>";
      } else if (stop.kind == TabKind::centre) {
        emit("</span><span class=\"ctr\">");
        close = "</span>";
      } else {
        emit("</span>");
        close = "";
      }
    }
    endRun(run);
    emit(close);
  }

  std::string dateField_;  // the markup of every date field
  struct SpanMade {
    bool used = false;
    CharProps props;
    std::string open;
  };
  std::array<SpanMade, 8> spans_;
  size_t nextSpan_ = 0;  // the one to make next
  size_t fontCount_ = 0;
  std::vector<Face> faces_;  // what each of the fonts is written as
  bool columnsOpen_ = false;
};

}  // namespace

std::unique_ptr<Writer> makeHtmlWriter(const WriterOptions& options,
                                       Output& output) {
  return std::make_unique<HtmlWriter>(options, output);
}

}  // namespace msw::host
