// The office-package writers: ODT and DOCX written from the document
// model, each as one ZIP stream to the Output.
#pragma once

#include <memory>
#include <string_view>

#include "host/writers/writer.h"

namespace msw::host {

// Passes a package to the real output until a write fails or the package is
// refused (the ZIP writer's own failures: zlib, limits): then every write
// fails, so the writer's one output flag covers both.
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

// Built before the writer's base, which writes through it.
struct PackageOutputHolder {
  explicit PackageOutputHolder(Output& output) : guard(output) {}
  PackageOutput guard;
};

std::unique_ptr<Writer> makeOdtWriter(const WriterOptions& options,
                                      Output& output);
std::unique_ptr<Writer> makeDocxWriter(const WriterOptions& options,
                                       Output& output);
// Pages laid out by host/layout/, as PDF/A-2u: in the PDF module
// (libmswpdf.so, only where MSW_HAVE_PDF), which makeWriter loads.
std::unique_ptr<Writer> makePdfWriter(const WriterOptions& options,
                                      Output& output);
// What the module and the program that loads it must agree on: the layout
// of what passes between them.
inline constexpr unsigned long kPdfModuleAbi =
    1000000ul * 1 + 1000ul * sizeof(WriterOptions) + sizeof(Writer);

}  // namespace msw::host
