// Markdown: paragraphs, bold, italic, strike-through, line breaks, and page
// breaks as a rule. Text is escaped so that nothing in a document reads as
// markup; emphasis markers hug the words they belong to.
#include <cctype>
#include <map>
#include <vector>

#include "host/item_buffer.h"
#include "host/render_formats.h"

namespace msw::host {

namespace {

constexpr uint32_t kBold = 1, kItalic = 2, kStrike = 8;
constexpr uint32_t kMarkdownAttrs = kBold | kItalic | kStrike;

const char* marker(uint32_t attr) {
  switch (attr) {
    case kBold:
      return "**";
    case kItalic:
      return "*";
    default:
      return "~~";
  }
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The records of a paragraph (see ItemBuffer): a kind in the high bits of
// the first byte, the attributes in force in the low four.
enum AtomKind : uint8_t {
  kWordsAtom = 1 << 4,       // then the UTF-8 text
  kTabAtom = 2 << 4,         // "\t"
  kLineBreakAtom = 3 << 4,   //
  kPageNumberAtom = 4 << 4,  // "#"
  kDateAtom = 5 << 4,        // the conversion date
  kMarkupAtom = 6 << 4       // then the index of finished markup
};

// Output is handed on in pieces of about this size.
constexpr size_t kPutBytes = 64 * 1024;

// What has been written of the current line, across the pieces it is made
// of: "1" and ". one" in two text runs still open a list. Blanks before the
// first piece do not count, as Markdown allows them before a marker.
struct LineState {
  size_t written = 0;      // characters since the line's start
  bool onlyDigits = true;  // and all of them digits
  void add(bool digit) {
    ++written;
    onlyDigits = onlyDigits && digit;
  }
};

// Escapes ASCII punctuation that could start markup; at the start of a line
// also what would make it a heading, list, quote or rule.
void appendEscaped(std::string& out, std::string_view text, LineState& line) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool escape = false;
    switch (c) {
      case '\\':
      case '`':
      case '*':
      case '_':
      case '[':
      case ']':
      case '<':
      case '>':
      case '|':
      case '~':
        escape = true;
        break;
      case '&':
        // Only where it could begin a character reference.
        escape = i + 1 < text.size() &&
                 (std::isalnum(static_cast<unsigned char>(text[i + 1])) ||
                  text[i + 1] == '#');
        break;
      case '#':
      case '-':
      case '+':
      case '=':
        escape = line.written == 0;
        break;
      case '.':
      case ')':
        // "1." or "1)" at a line start would open a list.
        escape = line.written > 0 && line.onlyDigits;
        break;
      default:
        break;
    }
    if (escape) out.push_back('\\');
    out.push_back(c);
    line.add(std::isdigit(static_cast<unsigned char>(c)) != 0);
  }
}

class MarkdownRenderer : public Renderer, private TextPieces {
 public:
  using Renderer::Renderer;

  void beginStream(StreamKind kind, int /*mode*/) override {
    current_ = kind;
    afterCr_ = false;
    attrs_ = 0;
    labelled_ = false;
  }

  void token(StreamKind kind, const Token& t,
             const ObjectData* object) override {
    if (kind != StreamKind::main && !options().headers) return;
    switch (t.code) {
      case TK_TEXT:
        splitText(t.bytes, codePage(), afterCr_, *this);
        return;
      case TK_PARA_END:
        endParagraph();
        afterCr_ = true;
        return;
      case TK_LINE_BREAK:
        lineEnd();
        break;
      case TK_TAB:
        tab();
        break;
      case TK_PAGE_BREAK:
        endParagraph();
        put("---\n\n");
        break;
      case TK_ATTRIBUTE: {
        uint32_t v = static_cast<uint32_t>(t.values[0]);
        if (v & 0x8000u) {
          attrs_ |= v & 0xFu;
        } else {
          attrs_ &= ~(v & 0xFu);
        }
        break;
      }
      case TK_FIELD:
        if (t.form == MSW_FIELD_FORM_FILL) {
          if (t.byte == MSW_FIELD_PAGE_NUMBER) add(kPageNumberAtom);
          if (t.byte == MSW_FIELD_DATE) add(kDateAtom);
        }
        break;
      case TK_OBJECT:
        if (object != nullptr && !object->extractedPath.empty()) {
          long n = objectNumber(t.bytes);
          std::string label = "object " + std::to_string(n < 0 ? 0 : n);
          const char* mime = imageMimeType(object->data);
          addMarkup(std::string(*mime != '\0' ? "!" : "") + "[" + label +
                    "](<" +
                    linkPath(object->extractedPath, options().outputDirectory) +
                    ">)");
        }
        break;
      default:
        return;
    }
    afterCr_ = false;
  }

  void endStream(StreamKind /*kind*/) override { endParagraph(); }

  void endDocument() override { flush(); }

 private:
  struct Atom {
    std::string_view text;
    uint32_t attrs = 0;
    enum Kind { words, lineBreak, markup } kind = words;
  };

  void text(std::string_view utf8) override {
    afterCr_ = false;
    add(kWordsAtom);
    atoms_.putBytes(utf8);
  }
  void tab() override { add(kTabAtom); }
  void lineEnd() override { add(kLineBreakAtom); }

  void add(AtomKind kind) {
    atoms_.put(static_cast<uint8_t>(kind | (attrs_ & 0xFu)));
  }
  void addMarkup(std::string markup) {
    auto [at, added] =
        markupIndex_.try_emplace(std::move(markup), markupIndex_.size());
    if (added) markup_.push_back(&at->first);
    add(kMarkupAtom);
    atoms_.putCount(at->second);
  }

  Atom nextAtom(size_t& pos) const {
    uint8_t first = atoms_.get(pos);
    Atom a;
    a.attrs = first & 0xFu;
    switch (first & 0xF0u) {
      case kWordsAtom:
        a.text = atoms_.getBytes(pos);
        break;
      case kTabAtom:
        a.text = "\t";
        break;
      case kLineBreakAtom:
        a.kind = Atom::lineBreak;
        break;
      case kPageNumberAtom:
        a.text = "#";
        break;
      case kDateAtom:
        a.text = options().date;
        break;
      default:
        a.kind = Atom::markup;
        a.text = *markup_[atoms_.getCount(pos)];
        break;
    }
    return a;
  }

  // A header or footer takes its label before its first output, and only
  // when it has any.
  void put(std::string_view s) {
    if (current_ != StreamKind::main && !labelled_) {
      emit(current_ == StreamKind::header ? "*Header:*\n\n" : "*Footer:*\n\n");
      labelled_ = true;
    }
    emit(s);
  }

  // Writes the paragraph: markers close before the blanks that end a
  // stretch and open after the blanks that begin one, as Markdown wants.
  void endParagraph() {
    std::string out;
    std::vector<uint32_t> open;
    std::string pendingBlank;
    LineState line;
    bool any = false;
    for (size_t pos = 0; pos < atoms_.size();) {
      if (out.size() >= kPutBytes) {
        put(out);
        out.clear();
      }
      const Atom a = nextAtom(pos);
      if (a.kind == Atom::lineBreak) {
        if (any) pendingBlank = "\\\n";
        line = LineState{};
        continue;
      }
      std::string_view s = a.text;
      size_t lead = 0;
      if (a.kind == Atom::words) {
        while (lead < s.size() && isBlank(s[lead])) ++lead;
      }
      if (lead == s.size()) {
        if (any && pendingBlank != "\\\n") pendingBlank += std::string(s);
        continue;
      }
      size_t trail = s.size();
      if (a.kind == Atom::words) {
        while (trail > lead && isBlank(s[trail - 1])) --trail;
      }
      uint32_t want = a.attrs & kMarkdownAttrs;
      // Close from the innermost marker down to the first one not wanted.
      size_t keep = 0;
      while (keep < open.size() && (want & open[keep])) ++keep;
      for (size_t k = open.size(); k > keep; --k) out += marker(open[k - 1]);
      open.resize(keep);
      if (any) {
        out += pendingBlank;
        out += s.substr(0, lead);
      }
      pendingBlank.clear();
      for (uint32_t attr : {kBold, kItalic, kStrike}) {
        bool isOpen = false;
        for (uint32_t o : open) isOpen = isOpen || o == attr;
        if ((want & attr) && !isOpen) {
          out += marker(attr);
          open.push_back(attr);
          // A line that starts with a marker is neither a heading nor a
          // list.
          line.add(false);
        }
      }
      std::string_view core = s.substr(lead, trail - lead);
      if (a.kind == Atom::markup) {
        out += core;
        line.add(false);
      } else {
        appendEscaped(out, core, line);
      }
      any = true;
      pendingBlank = std::string(s.substr(trail));
    }
    for (size_t k = open.size(); k > 0; --k) out += marker(open[k - 1]);
    atoms_.clear();
    if (!any) return;  // and nothing was written
    out += "\n\n";
    put(out);
  }

  StreamKind current_ = StreamKind::main;
  bool afterCr_ = false;
  uint32_t attrs_ = 0;
  bool labelled_ = false;  // the stream's label is written
  ItemBuffer atoms_;
  // Object markup, once each however often it is anchored.
  std::map<std::string, size_t> markupIndex_;
  std::vector<const std::string*> markup_;
};

}  // namespace

std::unique_ptr<Renderer> makeMarkdownRenderer(const RenderOptions& options,
                                               Output& output) {
  return std::make_unique<MarkdownRenderer>(options, output);
}

}  // namespace msw::host
