// One standalone UTF-8 HTML page. Every byte of text and every name from the
// document is escaped: text as character references, font names as CSS
// escapes inside a quoted CSS string inside a quoted attribute, so no
// document can add an element, an attribute or a style rule of its own. The
// page also forbids scripts outright.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <vector>

#include "host/item_buffer.h"
#include "host/render_formats.h"

namespace msw::host {

namespace {

constexpr int64_t kTwipsPerPoint = 20;
constexpr int64_t kDefaultTabTwips = 720;
constexpr int64_t kMaxTwips = 31680;  // 22 inches: beyond any page
constexpr uint32_t kMaxFontSize = 1638;
constexpr int64_t kMaxColumns = 15;
// A line of the widest page holds 50 stops and the default ones after them
// at most; tabs past this many in one line stay tab characters, since each
// laid-out one wraps (and copies) the whole line before it.
constexpr size_t kMaxTabsPerLine = 64;

// Tab stop kinds and paragraph alignments as the reader sends them.
constexpr uint8_t kLeft = 0, kRight = 1, kCentre = 2, kJustify = 3;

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

struct CharStyle {
  int64_t font = -1;  // registry index; -1 = the page's default
  uint32_t size = 0;  // points; 0 = default
  bool hasColour = false;
  uint32_t colour = 0;  // COLORREF
  uint32_t attrs = 0;   // 1 bold, 2 italic, 4 underline, 8 strike-through
  bool operator==(const CharStyle&) const = default;
};

struct TabStop {
  uint8_t kind = kLeft;
  int64_t position = 0;  // twips
};

struct ParaStyle {
  int64_t left = 0, right = 0, firstLine = 0;  // twips
  uint8_t alignment = kLeft;
  int64_t before = 0, after = 0;  // twips
  std::vector<TabStop> tabs;      // ascending
};

// The records of a paragraph's content (see ItemBuffer). A style record
// comes before the first content record that takes a new style; line breaks
// take none, as they are never inside a styled run.
enum ItemKind : uint8_t {
  kStyleItem,       // font, size, flags (attributes, colour), colour
  kTextItem,        // UTF-8 text, not yet escaped
  kTabItem,         // leader byte
  kLineBreakItem,   //
  kPageNumberItem,  //
  kDateItem,        //
  kMarkupItem       // index of finished markup (an object)
};

constexpr uint8_t kHasColour = 0x10;

// Input bytes escaped per piece, so escaping a long text makes no copy of
// its size.
constexpr size_t kEscapeSlice = 16 * 1024;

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

int64_t clampTwips(int64_t v, int64_t low, int64_t high) {
  return std::min(std::max(v, low), high);
}

// A font name as a CSS string: everything but letters, digits and blanks is
// written as a CSS escape, so the name cannot end the string, the
// declaration or the attribute around it.
std::string cssFontFamily(std::string_view utf8Name) {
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
  // A generic family to fall back on, guessed from the name.
  std::string lower;
  for (char c : utf8Name) {
    lower.push_back(
        static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  auto has = [&](const char* word) {
    return lower.find(word) != std::string::npos;
  };
  if (has("courier") || has("mono") || has("typewriter") ||
      has("letter gothic")) {
    out += ",monospace";
  } else if (has("arial") || has("helvetica") || has("sans") || has("gothic") ||
             has("verdana") || has("tahoma") || has("univers") ||
             has("swiss")) {
    out += ",sans-serif";
  } else {
    out += ",serif";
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

const char* leaderClass(uint8_t leader) {
  switch (leader) {
    case '.':
      return "lead lead-dot";
    case '-':
      return "lead lead-dash";
    case '_':
      return "lead lead-line";
    case '=':
      return "lead lead-double";
    default:
      return "lead";
  }
}

class HtmlRenderer : public Renderer, private TextPieces {
 public:
  using Renderer::Renderer;

  void beginDocument(const DocumentCallbacks& callbacks) override {
    callbacks_ = &callbacks;
    std::string out =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
        "'none'; style-src 'unsafe-inline'; img-src data:\">\n"
        "<meta name=\"generator\" content=\"mswconv\">\n<title>";
    appendHtmlEscaped(out, options().title);
    out += "</title>\n<style>";
    out += kStyleSheet;
    out += "</style>\n</head>\n<body>\n";
    emit(out);
  }

  void beginStream(StreamKind kind, int /*mode*/) override {
    current_ = kind;
    afterCr_ = false;
    if (kind == StreamKind::main) return;
    closeMain();
    // Every stream starts from nothing: a block carries no formatting, and a
    // stretch of the text tells everything that differs from empty values.
    char_ = CharStyle{};
    para_ = ParaStyle{};
    emit(kind == StreamKind::header ? "<header>\n" : "<footer>\n");
  }

  void token(StreamKind kind, const Token& t,
             const ObjectData* object) override {
    if (kind == StreamKind::main) openSheet(t);
    if (t.code != TK_PARA_FORMAT && t.code != TK_TAB_STOPS &&
        t.code != TK_PARA_SPACING && t.code != TK_PARA_FLAG) {
      inParaGroup_ = false;
    }
    switch (t.code) {
      case TK_TEXT:
        splitText(t.bytes, codePage(), afterCr_, *this);
        return;
      case TK_PARA_END:
        endParagraph();
        afterCr_ = true;
        return;
      case TK_LINE_BREAK:
        addLineBreak();
        break;
      case TK_TAB:
        addTab(t.byte);
        break;
      case TK_PAGE_BREAK:
        pageBreak();
        break;
      case TK_FIELD:
        field(t);
        break;
      case TK_OBJECT:
        objectItem(t, object);
        break;
      case TK_FONT:
        char_.font = t.values[0];
        char_.size = static_cast<uint32_t>(
            std::min<int64_t>(std::max<int64_t>(t.values[1], 0), kMaxFontSize));
        break;
      case TK_COLOR:
        if (t.byte == 0) {
          char_.hasColour = t.values[0] != 0;
          char_.colour = static_cast<uint32_t>(t.values[0]) & 0xFFFFFFu;
        } else {
          char_.hasColour = false;
        }
        break;
      case TK_ATTRIBUTE: {
        uint32_t v = static_cast<uint32_t>(t.values[0]);
        if (v & 0x8000u) {
          char_.attrs |= v & 0xFu;
        } else {
          char_.attrs &= ~(v & 0xFu);
        }
        break;
      }
      case TK_PARA_FORMAT:
        startParaGroup();
        para_.left = clampTwips(t.values[0], -kMaxTwips, kMaxTwips);
        para_.right = clampTwips(t.values[1], -kMaxTwips, kMaxTwips);
        para_.firstLine = clampTwips(t.values[2], -kMaxTwips, kMaxTwips);
        para_.alignment = t.byte <= kJustify ? t.byte : kLeft;
        return;
      case TK_TAB_STOPS:
        startParaGroup();
        para_.tabs.clear();
        for (uint32_t i = 0; i < t.tabCount && i < 50; ++i) {
          para_.tabs.push_back(TabStop{
              t.tabs[i].kind, clampTwips(t.tabs[i].position, 0, kMaxTwips)});
        }
        std::stable_sort(para_.tabs.begin(), para_.tabs.end(),
                         [](const TabStop& a, const TabStop& b) {
                           return a.position < b.position;
                         });
        return;
      case TK_PARA_SPACING:
        startParaGroup();
        para_.before = clampTwips(t.values[0], 0, kMaxTwips);
        para_.after = clampTwips(t.values[1], 0, kMaxTwips);
        return;
      case TK_PARA_FLAG:
        startParaGroup();
        return;
      case TK_COLUMNS:
        columns(t);
        break;
      default:
        break;
    }
    afterCr_ = false;
  }

  void endStream(StreamKind kind) override {
    // The line end that closes a header or footer block ends its text; it
    // is not one more empty line. Line breaks are one byte each and take no
    // style record, so the trailing ones are the buffer's last bytes.
    items_.truncate(items_.size() - trailingBreaks_);
    itemCount_ -= trailingBreaks_;
    trailingBreaks_ = 0;
    if (itemCount_ != 0) endParagraph();
    if (kind == StreamKind::main) {
      closeColumns();
      return;
    }
    emit(kind == StreamKind::header ? "</header>\n" : "</footer>\n");
    current_ = StreamKind::main;
  }

  void endDocument() override {
    if (!sheetOpen_) openSheet(Token{});
    closeMain();
    emit("</div>\n</body>\n</html>\n");
    flush();
  }

 private:
  // --- text pieces of TK_TEXT
  void text(std::string_view utf8) override {
    afterCr_ = false;
    addStyled(kTextItem);
    items_.putBytes(utf8);
  }
  void tab() override { addTab(0); }
  void lineEnd() override { addLineBreak(); }

  // --- the paragraph's records

  // A content record under the current style.
  void addStyled(ItemKind kind) {
    if (!styleRecorded_ || !(recordedStyle_ == char_)) {
      items_.put(kStyleItem);
      items_.putSigned(char_.font);
      items_.putCount(char_.size);
      items_.put(static_cast<uint8_t>((char_.attrs & 0xFu) |
                                      (char_.hasColour ? kHasColour : 0)));
      if (char_.hasColour) items_.putCount(char_.colour);
      recordedStyle_ = char_;
      styleRecorded_ = true;
    }
    items_.put(kind);
    ++itemCount_;
    trailingBreaks_ = 0;
    noteContent();
  }
  void addTab(uint8_t leader) {
    addStyled(kTabItem);
    items_.put(leader);
  }
  void addLineBreak() {
    items_.put(kLineBreakItem);
    ++itemCount_;
    ++trailingBreaks_;
    noteContent();
  }
  void addMarkup(std::string html) {
    auto [at, added] =
        markupIndex_.try_emplace(std::move(html), markupIndex_.size());
    if (added) markup_.push_back(&at->first);
    addStyled(kMarkupItem);
    items_.putCount(at->second);
  }

  // The paragraph takes the formatting in force when its content began.
  void noteContent() {
    if (!paraStarted_) {
      paraOfItems_ = para_;
      paraStarted_ = true;
    }
  }

  // A group of paragraph tokens starts a new paragraph run; the run's tab
  // stops come with it or it has none.
  void startParaGroup() {
    if (!inParaGroup_) {
      para_.tabs.clear();
      inParaGroup_ = true;
    }
  }

  void openSheet(const Token& t) {
    if (sheetOpen_) return;
    sheetOpen_ = true;
    int64_t width = 12240, left = 1800, top = 1440, right = 1800, bottom = 1440;
    // Width, height, then the left, top, right and bottom margins; a
    // document that gives no usable page size keeps the defaults.
    if (t.code == TK_PAGE_LAYOUT && t.values[0] >= 2880 &&
        t.values[0] <= kMaxTwips) {
      width = t.values[0];
      left = clampTwips(t.values[2], 0, width / 3);
      top = clampTwips(t.values[3], 0, kMaxTwips / 4);
      right = clampTwips(t.values[4], 0, width / 3);
      bottom = clampTwips(t.values[5], 0, kMaxTwips / 4);
    }
    emit("<div class=\"sheet\" style=\"width:" + points(width) +
         ";padding:" + points(top) + " " + points(right) + " " +
         points(bottom) + " " + points(left) + "\">\n<main>\n");
    mainOpen_ = true;
  }

  void closeMain() {
    if (!mainOpen_) return;
    if (itemCount_ != 0) endParagraph();
    closeColumns();
    emit("</main>\n");
    mainOpen_ = false;
  }

  void columns(const Token& t) {
    if (itemCount_ != 0) endParagraph();
    closeColumns();
    if (t.columnsEnd) return;
    int64_t count = std::min<int64_t>(t.values[0], kMaxColumns);
    std::string style;
    if (count > 1) {
      style = " style=\"column-count:" + std::to_string(count) +
              ";column-gap:" + points(clampTwips(t.values[1], 0, kMaxTwips)) +
              "\"";
    }
    emit("<div class=\"columns\"" + style + ">\n");
    columnsOpen_ = true;
  }

  void closeColumns() {
    if (!columnsOpen_) return;
    emit("</div>\n");
    columnsOpen_ = false;
  }

  void pageBreak() {
    bool hadContent = itemCount_ != 0;
    if (hadContent) endParagraph();
    emit("<hr class=\"page-break\">\n");
    // A page break alone in its paragraph ends that paragraph: the mark
    // after it is not a further empty line.
    swallowEmptyParagraph_ = !hadContent;
  }

  void field(const Token& t) {
    if (t.form != MSW_FIELD_FORM_FILL) return;  // anchors place nothing here
    if (t.byte == MSW_FIELD_PAGE_NUMBER) {
      addStyled(kPageNumberItem);
    } else if (t.byte == MSW_FIELD_DATE) {
      addStyled(kDateItem);
    }
  }

  void objectItem(const Token& t, const ObjectData* object) {
    std::string label = "object ";
    long number = objectNumber(t.bytes);
    label += number >= 0 ? std::to_string(number) : "?";
    std::string html;
    const char* mime =
        object != nullptr && object->read ? imageMimeType(object->data) : "";
    if (*mime != '\0') {
      html = "<img class=\"object\" alt=\"" + label + "\" src=\"data:";
      html += mime;
      html += ";base64,";
      appendBase64(html, object->data);
      html += "\">";
    } else if (object != nullptr && !object->extractedPath.empty()) {
      html = "<a class=\"object\" href=\"";
      appendHtmlEscaped(
          html, linkPath(object->extractedPath, options().outputDirectory));
      html += "\">[" + label + "]</a>";
    } else {
      html = "<span class=\"object\">[" + label + "]</span>";
    }
    addMarkup(std::move(html));
  }

  // --- paragraphs

  void endParagraph() {
    if (!paraStarted_) paraOfItems_ = para_;
    if (itemCount_ == 0 && swallowEmptyParagraph_) {
      swallowEmptyParagraph_ = false;
      paraStarted_ = false;
      return;
    }
    swallowEmptyParagraph_ = false;
    const ParaStyle& p = paraOfItems_;
    std::string out = "<p";
    std::string style;
    if (p.alignment == kCentre) style += "text-align:center;";
    if (p.alignment == kRight) style += "text-align:right;";
    if (p.alignment == kJustify) style += "text-align:justify;";
    if (p.left != 0) style += "margin-left:" + points(p.left) + ";";
    if (p.right != 0) style += "margin-right:" + points(p.right) + ";";
    if (p.firstLine != 0) style += "text-indent:" + points(p.firstLine) + ";";
    if (p.before != 0) style += "margin-top:" + points(p.before) + ";";
    if (p.after != 0) style += "margin-bottom:" + points(p.after) + ";";
    if (!style.empty()) {
      style.pop_back();
      out += " style=\"" + style + "\"";
    }
    out += ">";
    emit(out);
    // Lines split at line breaks; each lays out its own tabs.
    size_t pos = 0;
    CharStyle current;
    bool firstLine = true;
    while (true) {
      pos = renderLine(pos, current, firstLine);
      if (pos == items_.size()) break;
      items_.get(pos);  // the line break
      emit("<br>");
      firstLine = false;
    }
    // An empty paragraph still takes its line, as an empty line does.
    if (itemCount_ == 0 || trailingBreaks_ != 0) emit("<br>");
    emit("</p>\n");
    items_.clear();
    itemCount_ = 0;
    trailingBreaks_ = 0;
    styleRecorded_ = false;
    paraStarted_ = false;
  }

  std::string spanFor(const CharStyle& s) const {
    std::string style;
    if (s.font >= 0 && callbacks_ != nullptr) {
      if (const std::string* name = callbacks_->font(s.font)) {
        style += "font-family:" + cssFontFamily(codePage().decode(*name)) + ";";
      }
    }
    if (s.size > 0) style += "font-size:" + std::to_string(s.size) + "pt;";
    if (s.hasColour) {
      char colour[16];
      std::snprintf(colour, sizeof colour, "#%02x%02x%02x", s.colour & 0xFF,
                    (s.colour >> 8) & 0xFF, (s.colour >> 16) & 0xFF);
      style += std::string("color:") + colour + ";";
    }
    if (s.attrs & 1) style += "font-weight:bold;";
    if (s.attrs & 2) style += "font-style:italic;";
    if (s.attrs & 12) {
      style += "text-decoration:";
      if (s.attrs & 4) style += "underline ";
      if (s.attrs & 8) style += "line-through ";
      style.back() = ';';
    }
    if (style.empty()) return "";
    style.pop_back();
    std::string out = "<span style=\"";
    appendHtmlEscaped(out, style);
    out += "\">";
    return out;
  }

  // One record at `pos`, moving past it; style records change `style`.
  struct Piece {
    uint8_t kind = kLineBreakItem;
    std::string_view text;  // text
    uint8_t leader = 0;     // tab
    uint64_t index = 0;     // markup
  };
  Piece nextPiece(size_t& pos, CharStyle& style) const {
    uint8_t kind = items_.get(pos);
    while (kind == kStyleItem) {
      style.font = items_.getSigned(pos);
      style.size = static_cast<uint32_t>(items_.getCount(pos));
      uint8_t flags = items_.get(pos);
      style.attrs = flags & 0xFu;
      style.hasColour = (flags & kHasColour) != 0;
      style.colour =
          style.hasColour ? static_cast<uint32_t>(items_.getCount(pos)) : 0;
      kind = items_.get(pos);
    }
    Piece piece;
    piece.kind = kind;
    if (kind == kTextItem) piece.text = items_.getBytes(pos);
    if (kind == kTabItem) piece.leader = items_.get(pos);
    if (kind == kMarkupItem) piece.index = items_.getCount(pos);
    return piece;
  }

  // Writes consecutive items of one style inside one span, as a run of a
  // line's segment.
  struct Run {
    bool started = false;
    bool spanOpen = false;
    CharStyle style;
  };
  void runItem(Run& run, const CharStyle& style, const Piece& piece) {
    if (!run.started || !(run.style == style)) {
      if (run.spanOpen) emit("</span>");
      std::string open = spanFor(style);
      emit(open);
      run.spanOpen = !open.empty();
      run.style = style;
      run.started = true;
    }
    switch (piece.kind) {
      case kTextItem:
        for (size_t at = 0; at < piece.text.size(); at += kEscapeSlice) {
          std::string escaped;
          appendHtmlEscaped(escaped, piece.text.substr(at, kEscapeSlice));
          emit(escaped);
        }
        break;
      case kTabItem:
        emit("\t");
        break;
      case kPageNumberItem:
        emit("<span class=\"field page-number\">#</span>");
        break;
      case kDateItem: {
        std::string html = "<span class=\"field date\">";
        appendHtmlEscaped(html, options().date);
        html += "</span>";
        emit(html);
        break;
      }
      case kMarkupItem:
        emit(*markup_[piece.index]);
        break;
      default:
        break;
    }
  }
  void endRun(Run& run) {
    if (run.spanOpen) emit("</span>");
    run = Run{};
  }

  // Where the n-th tab of a line goes: the n-th stop, or past the last one
  // at the default interval.
  TabStop stopFor(size_t n) const {
    const std::vector<TabStop>& tabs = paraOfItems_.tabs;
    if (n < tabs.size()) return tabs[n];
    int64_t last = tabs.empty() ? 0 : tabs.back().position;
    int64_t extra = static_cast<int64_t>(n - tabs.size()) + 1;
    return TabStop{kLeft, (last / kDefaultTabTwips + extra) * kDefaultTabTwips};
  }

  // One line from `pos` to its line break or the paragraph's end, returning
  // where it stopped. Its tabs become boxes that reach from the line's start
  // to their stop, so every segment starts (or ends, or centres) where the
  // document put it, and a leader fills the gap. A box holds everything
  // before its tab, so the boxes of all laid-out tabs open first, the last
  // tab's outermost.
  size_t renderLine(size_t pos, CharStyle& style, bool firstLine) {
    size_t tabs = 0;
    {
      size_t scan = pos;
      CharStyle scanStyle = style;
      while (scan < items_.size() && tabs < kMaxTabsPerLine) {
        size_t at = scan;
        Piece piece = nextPiece(scan, scanStyle);
        if (piece.kind == kLineBreakItem) {
          scan = at;
          break;
        }
        if (piece.kind == kTabItem) ++tabs;
      }
    }
    int64_t origin =
        paraOfItems_.left + (firstLine ? paraOfItems_.firstLine : 0);
    for (size_t n = tabs; n > 0; --n) {
      int64_t width = std::max<int64_t>(stopFor(n - 1).position - origin, 0);
      emit("<span class=\"tab\" style=\"min-width:" + points(width) +
           "\"><span>");
    }
    Run run;
    size_t tabNumber = 0;
    const char* close = "";  // what ends the segment after a tab
    while (pos < items_.size()) {
      size_t at = pos;
      Piece piece = nextPiece(pos, style);
      if (piece.kind == kLineBreakItem) {
        pos = at;
        break;
      }
      if (piece.kind != kTabItem || tabNumber == kMaxTabsPerLine) {
        runItem(run, style, piece);
        continue;
      }
      endRun(run);
      emit(close);
      TabStop stop = stopFor(tabNumber++);
      emit(std::string("<span class=\"tc\">\t</span></span><span class=\"") +
           leaderClass(piece.leader) + "\"></span>");
      if (stop.kind == kRight || stop.kind == kJustify) {
        emit("<span>");
        close = "</span></span>";
      } else if (stop.kind == kCentre) {
        emit("</span><span class=\"ctr\">");
        close = "</span>";
      } else {
        emit("</span>");
        close = "";
      }
    }
    endRun(run);
    emit(close);
    return pos;
  }

  const DocumentCallbacks* callbacks_ = nullptr;
  StreamKind current_ = StreamKind::main;
  bool afterCr_ = false;
  bool sheetOpen_ = false;
  bool mainOpen_ = false;
  bool columnsOpen_ = false;
  bool inParaGroup_ = false;
  bool paraStarted_ = false;
  bool swallowEmptyParagraph_ = false;
  CharStyle char_;
  ParaStyle para_;
  ParaStyle paraOfItems_;
  ItemBuffer items_;
  size_t itemCount_ = 0;
  size_t trailingBreaks_ = 0;  // line breaks since the last other item
  bool styleRecorded_ = false;
  CharStyle recordedStyle_;  // the style the records are at
  // Object markup, once each however often it is anchored.
  std::map<std::string, size_t> markupIndex_;
  std::vector<const std::string*> markup_;
};

}  // namespace

std::unique_ptr<Renderer> makeHtmlRenderer(const RenderOptions& options,
                                           Output& output) {
  return std::make_unique<HtmlRenderer>(options, output);
}

}  // namespace msw::host
