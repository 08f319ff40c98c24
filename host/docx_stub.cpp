// Stands in for the DOCX renderer until it is built: every write fails, so
// a conversion to DOCX reports that no package could be made. Delete this
// file with the real makeDocxRenderer.
#include "host/package_renderers.h"

namespace msw::host {

namespace {

class RefusingOutput : public Output {
 public:
  bool write(std::string_view /*bytes*/) override { return false; }
};

class DocxStubRenderer : public Renderer {
 public:
  explicit DocxStubRenderer(const RenderOptions& options)
      : Renderer(options, refusing_) {}
  void token(StreamKind /*kind*/, const Token& /*token*/,
             const ObjectData* /*object*/) override {}
  void endDocument() override {
    emit("docx");
    flush();
  }

 private:
  static RefusingOutput refusing_;
};

RefusingOutput DocxStubRenderer::refusing_;

}  // namespace

std::unique_ptr<Renderer> makeDocxRenderer(const RenderOptions& options,
                                           Output& /*output*/) {
  return std::make_unique<DocxStubRenderer>(options);
}

}  // namespace msw::host
