// Plain UTF-8 text: paragraphs end with a newline, tabs stay tabs, line
// breaks are newlines and page breaks form feeds. Header and footer text
// follow the main text, each under a label, when asked for.
#include "host/render_formats.h"

namespace msw::host {

namespace {

class TextRenderer : public Renderer, private TextPieces {
 public:
  using Renderer::Renderer;

  void beginStream(StreamKind kind, int /*mode*/) override {
    current_ = kind;
    afterCr_ = false;
    streamText_.clear();
  }

  void token(StreamKind kind, const Token& t,
             const ObjectData* /*object*/) override {
    if (kind != StreamKind::main && !options().headers) return;
    switch (t.code) {
      case TK_TEXT:
        splitText(t.bytes, codePage(), afterCr_, *this);
        return;
      case TK_PARA_END:
        put("\n");
        afterCr_ = true;
        return;
      case TK_LINE_BREAK:
        put("\n");
        break;
      case TK_PAGE_BREAK:
        put("\f");
        break;
      case TK_TAB:
        put("\t");
        break;
      case TK_FIELD:
        if (t.form == MSW_FIELD_FORM_FILL) {
          if (t.byte == MSW_FIELD_PAGE_NUMBER) put("#");
          if (t.byte == MSW_FIELD_DATE) put(options().date);
        }
        break;
      default:
        return;
    }
    afterCr_ = false;
  }

  void endStream(StreamKind kind) override {
    if (kind == StreamKind::main) {
      if (endsOpen_) put("\n");
      return;
    }
    if (!options().headers || streamText_.empty()) return;
    emit(kind == StreamKind::header ? "\n[Header]\n" : "\n[Footer]\n");
    emit(streamText_);
    if (streamText_.back() != '\n') emit("\n");
  }

  void endDocument() override { flush(); }

 private:
  void text(std::string_view utf8) override {
    afterCr_ = false;
    put(utf8);
  }
  void tab() override { put("\t"); }
  void lineEnd() override { put("\n"); }

  // Main text goes straight out; header and footer text is held until its
  // stream ends, so an empty one leaves no label behind.
  void put(std::string_view s) {
    if (s.empty()) return;
    if (current_ == StreamKind::main) {
      emit(s);
      endsOpen_ = s.back() != '\n';
    } else {
      streamText_.append(s);
    }
  }

  StreamKind current_ = StreamKind::main;
  bool afterCr_ = false;
  bool endsOpen_ = false;
  std::string streamText_;
};

}  // namespace

std::unique_ptr<Renderer> makeTextRenderer(const RenderOptions& options,
                                           Output& output) {
  return std::make_unique<TextRenderer>(options, output);
}

}  // namespace msw::host
