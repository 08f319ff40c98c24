// Markdown: paragraphs, bold, italic, strike-through, line breaks, and page
// breaks as a rule. Text is escaped so that nothing in a document reads as
// markup; emphasis markers hug the words they belong to.
#include <cctype>
#include <vector>

#include "host/model/document_model.h"
#include "host/model/text_scan.h"
#include "host/writers/writers.h"

namespace msw::host {

namespace {

// The emphasis Markdown has, as flags.
constexpr uint32_t kBold = 1, kItalic = 2, kStrike = 4;

const char* marker(uint32_t emphasis) {
  switch (emphasis) {
    case kBold:
      return "**";
    case kItalic:
      return "*";
    default:
      return "~~";
  }
}

uint32_t emphasisOf(const CharProps& c) {
  return (c.bold ? kBold : 0) | (c.italic ? kItalic : 0) |
         (c.strike ? kStrike : 0);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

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
  size_t i = 0;
  while (i < text.size()) {
    // Past a line's first character that is no digit only the bytes that
    // are escaped anywhere matter: the rest goes out as a run.
    if (line.written > 0 && !line.onlyDigits) {
      const size_t end = i + unmarkedRun(text.data() + i, text.size() - i);
      out.append(text.data() + i, end - i);
      line.written += end - i;
      i = end;
      if (i == text.size()) break;
    }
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
    ++i;
  }
}

class MarkdownWriter : private ModelSink, public ModelWriter {
 public:
  MarkdownWriter(const WriterOptions& options, Output& output)
      : ModelWriter(options, output, *this) {}

 private:
  // The sink's calls stay the base's; these names would hide them.
  using ModelWriter::beginDocument;
  using ModelWriter::endDocument;

  // A piece of a paragraph as Markdown sees it.
  struct Atom {
    std::string_view text;
    uint32_t emphasis = 0;
    enum Kind { words, lineBreak, markup, none } kind = words;
  };

  // ModelSink, from the model.
  void beginDocument(const DocumentInfo& info) override { date_ = info.date; }
  void beginFlow(Flow flow) override {
    flow_ = flow;
    labelled_ = false;
  }

  // A page break ends the stretch before it as a paragraph of its own and
  // becomes a rule.
  void paragraph(Flow flow, const Paragraph& p) override {
    if (flow != Flow::main && !options().headers) return;
    stretch_.reset();
    for (ItemWalk walk(p); !walk.done(); walk.next()) {
      const Inline& item = walk.item();
      const bool text = item.kind == InlineKind::text;
      const bool object = item.kind == InlineKind::object;
      writeItem(item.kind, text ? p.textOf(item) : std::string_view(),
                walk.props(), object ? &p.objects[item.offset] : nullptr);
    }
    endStretch(stretch_);
  }

  // The main text comes item by item. Consecutive text of one span is one
  // piece of Markdown, as in a whole paragraph (what its blanks and an '&'
  // at its end become depends on what follows), so it is gathered first.
  bool takesItems() const override { return true; }
  void item(Flow /*flow*/, const Inline& item, std::string_view text,
            const CharProps& props, const ObjectInfo* object) override {
    if (item.kind == InlineKind::text) {
      if (!gathering_ || !(gatheredProps_ == props)) {
        writeGathered();
        gatheredProps_ = props;
        gathering_ = true;
      }
      gathered_.append(text);
      return;
    }
    writeGathered();
    writeItem(item.kind, {}, props, object);
  }
  void paragraphEnd(Flow /*flow*/, bool /*ended*/) override {
    writeGathered();
    endStretch(stretch_);
    stretch_.reset();
  }

  void writeGathered() {
    if (!gathering_) return;
    writeItem(InlineKind::text, gathered_, gatheredProps_, nullptr);
    gathering_ = false;
    if (gathered_.capacity() > 4 * kPutBytes) std::string().swap(gathered_);
    gathered_.clear();
  }

  void writeItem(InlineKind kind, std::string_view text, const CharProps& props,
                 const ObjectInfo* object) {
    if (kind == InlineKind::pageBreak) {
      endStretch(stretch_);
      put("---\n\n");
      stretch_.reset();
      return;
    }
    std::string markup;
    Atom a = atomOf(kind, text, object, markup);
    a.emphasis = emphasisOf(props);
    if (a.kind != Atom::none) add(stretch_, a);
  }

  Atom atomOf(InlineKind kind, std::string_view text, const ObjectInfo* object,
              std::string& markup) {
    Atom a;
    switch (kind) {
      case InlineKind::text:
        a.text = text;
        break;
      case InlineKind::tab:
        a.text = "\t";
        break;
      case InlineKind::lineBreak:
        a.kind = Atom::lineBreak;
        break;
      case InlineKind::pageNumber:
        a.text = "#";
        break;
      case InlineKind::date:
        a.text = date_;
        break;
      case InlineKind::object: {
        // An object shows as a link to where it was extracted, if it was.
        if (object == nullptr || object->extractedPath.empty()) {
          a.kind = Atom::none;
          break;
        }
        const ObjectInfo& o = *object;
        markup = std::string(isWebImage(o.type) ? "!" : "") + "[object " +
                 std::to_string(o.index < 0 ? 0 : o.index) + "](<" +
                 linkPath(o.extractedPath, options().outputDirectory) + ">)";
        a.kind = Atom::markup;
        a.text = markup;
        break;
      }
      case InlineKind::pageBreak:
      case InlineKind::headerAnchor:
      case InlineKind::footerAnchor:
        a.kind = Atom::none;
        break;
    }
    return a;
  }

  // A header or footer takes its label before its first output, and only
  // when it has any.
  void put(std::string_view s) {
    if (flow_ != Flow::main && !labelled_) {
      emit(flow_ == Flow::header ? "*Header:*\n\n" : "*Footer:*\n\n");
      labelled_ = true;
    }
    emit(s);
  }

  // What is written of a paragraph so far: markers close before the blanks
  // that end a stretch and open after the blanks that begin one, as
  // Markdown wants.
  struct Stretch {
    std::string out;
    std::vector<uint32_t> open;
    std::string pendingBlank;
    LineState line;
    bool any = false;
    // Empty again, keeping the storage for the next paragraph.
    void reset() {
      if (out.capacity() > 4 * kPutBytes) std::string().swap(out);
      out.clear();
      open.clear();
      pendingBlank.clear();
      line = LineState{};
      any = false;
    }
  };

  void add(Stretch& st, const Atom& a) {
    if (st.out.size() >= kPutBytes) {
      put(st.out);
      st.out.clear();
    }
    if (a.kind == Atom::lineBreak) {
      if (st.any) st.pendingBlank = "\\\n";
      st.line = LineState{};
      return;
    }
    std::string_view s = a.text;
    size_t lead = 0;
    if (a.kind == Atom::words) {
      while (lead < s.size() && isBlank(s[lead])) ++lead;
    }
    if (lead == s.size()) {
      if (st.any && st.pendingBlank != "\\\n") {
        st.pendingBlank.append(s);
      }
      return;
    }
    size_t trail = s.size();
    if (a.kind == Atom::words) {
      while (trail > lead && isBlank(s[trail - 1])) --trail;
    }
    uint32_t want = a.emphasis;
    // Close from the innermost marker down to the first one not wanted.
    size_t keep = 0;
    while (keep < st.open.size() && (want & st.open[keep])) ++keep;
    for (size_t k = st.open.size(); k > keep; --k) {
      st.out += marker(st.open[k - 1]);
    }
    st.open.resize(keep);
    if (st.any) {
      st.out += st.pendingBlank;
      st.out += s.substr(0, lead);
    }
    st.pendingBlank.clear();
    for (uint32_t emphasis : {kBold, kItalic, kStrike}) {
      bool isOpen = false;
      for (uint32_t o : st.open) isOpen = isOpen || o == emphasis;
      if ((want & emphasis) && !isOpen) {
        st.out += marker(emphasis);
        st.open.push_back(emphasis);
        // A line that starts with a marker is neither a heading nor a list.
        st.line.add(false);
      }
    }
    std::string_view core = s.substr(lead, trail - lead);
    if (a.kind == Atom::markup) {
      st.out += core;
      st.line.add(false);
    } else {
      appendEscaped(st.out, core, st.line);
    }
    st.any = true;
    st.pendingBlank.assign(s.substr(trail));
  }

  void endStretch(Stretch& st) {
    for (size_t k = st.open.size(); k > 0; --k)
      st.out += marker(st.open[k - 1]);
    if (!st.any) return;  // and nothing was written
    st.out += "\n\n";
    put(st.out);
  }

  std::string date_;
  Flow flow_ = Flow::main;
  bool labelled_ = false;  // the flow's label is written
  Stretch stretch_;        // the paragraph being written, reused
  // Text of one span gathered from the main flow's items.
  bool gathering_ = false;
  CharProps gatheredProps_;
  std::string gathered_;
};

}  // namespace

std::unique_ptr<Writer> makeMarkdownWriter(const WriterOptions& options,
                                           Output& output) {
  return std::make_unique<MarkdownWriter>(options, output);
}

}  // namespace msw::host
