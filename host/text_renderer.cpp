// Plain UTF-8 text: paragraphs end with a newline, tabs stay tabs, line
// breaks are newlines and page breaks form feeds. Header and footer text
// follow the main text, each under a label, when asked for.
#include "host/document_model.h"
#include "host/render_formats.h"

namespace msw::host {

namespace {

class TextRenderer : public Renderer, private DocumentWriter {
 public:
  TextRenderer(const RenderOptions& options, Output& output)
      : Renderer(options, output),
        model_(*this, {options.codePage, options.date}) {}

  // DocumentSink, to the model.
  void beginDocument(const DocumentCallbacks& callbacks) override {
    model_.beginDocument(callbacks);
  }
  void beginStream(StreamKind kind, int mode) override {
    model_.beginStream(kind, mode);
  }
  void token(StreamKind kind, const Token& token,
             const ObjectData* object) override {
    model_.token(kind, token, object);
  }
  void endStream(StreamKind kind) override { model_.endStream(kind); }
  void endDocument() override {
    model_.endDocument();
    flush();
  }

 private:
  // DocumentWriter, from the model.
  void beginDocument(const DocumentInfo& info) override { date_ = info.date; }
  // Named, so that the sink's endDocument() above does not hide it.
  void endDocument(const DocumentInfo& /*info*/) override {}
  void beginFlow(Flow flow) override {
    flow_ = flow;
    labelled_ = false;
  }

  void paragraph(Flow flow, const Paragraph& p) override {
    if (flow != Flow::main && !options().headers) return;
    for (const Inline& item : p.items) {
      switch (item.kind) {
        case InlineKind::text:
          put(p.textOf(item));
          break;
        case InlineKind::tab:
          put("\t");
          break;
        case InlineKind::lineBreak:
          put("\n");
          break;
        case InlineKind::pageBreak:
          put("\f");
          break;
        case InlineKind::pageNumber:
          put("#");
          break;
        case InlineKind::date:
          put(date_);
          break;
        case InlineKind::object:
        case InlineKind::headerAnchor:
        case InlineKind::footerAnchor:
          break;
      }
    }
    if (p.ended) put("\n");
  }

  void endFlow(Flow flow) override {
    if (flow == Flow::main || labelled_) {
      if (endsOpen_) put("\n");
    }
  }

  // A header or footer takes its label before its first output, so an
  // empty one leaves none behind.
  void put(std::string_view s) {
    if (s.empty()) return;
    if (flow_ != Flow::main && !labelled_) {
      emit(flow_ == Flow::header ? "\n[Header]\n" : "\n[Footer]\n");
      labelled_ = true;
    }
    emit(s);
    endsOpen_ = s.back() != '\n';
  }

  DocumentModel model_;
  std::string date_;
  Flow flow_ = Flow::main;
  bool labelled_ = false;
  bool endsOpen_ = false;
};

}  // namespace

std::unique_ptr<Renderer> makeTextRenderer(const RenderOptions& options,
                                           Output& output) {
  return std::make_unique<TextRenderer>(options, output);
}

}  // namespace msw::host
