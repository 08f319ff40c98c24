// Plain UTF-8 text: paragraphs end with a newline, tabs stay tabs, line
// breaks are newlines and page breaks form feeds. Header and footer text
// follow the main text, each under a label, when asked for.
#include "host/model/document_model.h"
#include "host/writers/writers.h"

namespace msw::host {

namespace {

class TextWriter : private ModelSink, public ModelWriter {
 public:
  TextWriter(const WriterOptions& options, Output& output)
      : ModelWriter(options, output, *this) {}

 private:
  // The sink's calls stay the base's; these names would hide them.
  using ModelWriter::beginDocument;
  using ModelWriter::endDocument;

  // ModelSink, from the model.
  void beginDocument(const DocumentInfo& info) override { date_ = info.date; }
  void beginFlow(Flow flow) override {
    flow_ = flow;
    labelled_ = false;
  }

  void paragraph(Flow flow, const Paragraph& p) override {
    if (flow != Flow::main && !options().headers) return;
    for (const Inline& item : p.items) {
      writeItem(item.kind, item.kind == InlineKind::text ? p.textOf(item)
                                                         : std::string_view());
    }
    if (p.ended) put("\n");
  }

  // The main text streams: nothing of an item waits for what follows it.
  bool takesItems() const override { return true; }
  void item(Flow /*flow*/, const Inline& item, std::string_view text,
            const CharProps& /*props*/, const ObjectInfo* /*object*/) override {
    writeItem(item.kind, text);
  }
  void paragraphEnd(Flow /*flow*/, bool ended) override {
    if (ended) put("\n");
  }

  void writeItem(InlineKind kind, std::string_view text) {
    switch (kind) {
      case InlineKind::text:
        put(text);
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

  std::string date_;
  Flow flow_ = Flow::main;
  bool labelled_ = false;
  bool endsOpen_ = false;
};

}  // namespace

std::unique_ptr<Writer> makeTextWriter(const WriterOptions& options,
                                       Output& output) {
  return std::make_unique<TextWriter>(options, output);
}

}  // namespace msw::host
