// The office-package renderers: ODT and DOCX written from the document
// model, each as one ZIP stream to the Output.
#pragma once

#include <memory>
#include <string_view>

#include "host/renderer.h"

namespace msw::host {

// Passes a package to the real output until a write fails or the package is
// refused (the ZIP writer's own failures: zlib, limits): then every write
// fails, so the renderer's one output flag covers both.
class PackageOutput : public Output {
 public:
  explicit PackageOutput(Output& output) : output_(output) {}
  bool write(std::string_view bytes) override {
    if (failed_) return false;
    if (!bytes.empty() && !output_.write(bytes)) failed_ = true;
    return !failed_;
  }
  void refuse() { failed_ = true; }

 private:
  Output& output_;
  bool failed_ = false;
};

// Built before the renderer's base, which writes through it.
struct PackageOutputHolder {
  explicit PackageOutputHolder(Output& output) : guard(output) {}
  PackageOutput guard;
};

std::unique_ptr<Renderer> makeOdtRenderer(const RenderOptions& options,
                                          Output& output);
std::unique_ptr<Renderer> makeDocxRenderer(const RenderOptions& options,
                                           Output& output);

}  // namespace msw::host
