// A whole compound file the way mswconv converts it: the host's driver loads
// the built plug-in by path, the plug-in loads the container library through
// the host's services, and every writer receives the document at once (built
// with MSW_FUZZ_PAGES, as fuzz_pages: the PDF writer alone).
// The input is the file, held in memory as standard input would be.
//
// Findings: a crash or sanitizer report; memory the reader leaves allocated
// or frees twice; tokens the host's decoder refuses; a writer whose output
// fails.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "host/archive/conversion.h"
#include "host/plugin/plugin_loader.h"
#include "host/tokens/document_driver.h"
#include "host/writers/writer.h"
#ifdef MSW_FUZZ_PAGES
#include "host/writers/package.h"
#endif

namespace {

using namespace msw::host;

// Every writer sees every call the driver makes.
class FanOut : public TokenSink {
 public:
  explicit FanOut(std::vector<std::unique_ptr<Writer>>& sinks)
      : sinks_(sinks) {}
  void beginDocument(const DocumentCallbacks& callbacks) override {
    for (auto& s : sinks_) s->beginDocument(callbacks);
  }
  void beginStream(StreamKind kind, int mode) override {
    for (auto& s : sinks_) s->beginStream(kind, mode);
  }
  void fill(StreamKind kind, int number, std::span<const uint8_t> bytes,
            int percent) override {
    for (auto& s : sinks_) s->fill(kind, number, bytes, percent);
  }
  void token(StreamKind kind, const Token& token,
             const ObjectData* object) override {
    for (auto& s : sinks_) s->token(kind, token, object);
  }
  void endStream(StreamKind kind) override {
    for (auto& s : sinks_) s->endStream(kind);
  }
  void endDocument() override {
    for (auto& s : sinks_) s->endDocument();
  }

 private:
  std::vector<std::unique_ptr<Writer>>& sinks_;
};

struct Loaded {
  ReaderPlugin plugin;
  // Held for the whole run so that the driver's own loads and releases of
  // the container library never unmap its code (and its coverage counters).
  ContainerLibrary container;

  Loaded() {
    // MSW_FUZZ_PLUGIN in the environment points at another build's plug-in
    // (a copy that a rebuild cannot change under a long run).
    const char* path = std::getenv("MSW_FUZZ_PLUGIN");
    if (path == nullptr || *path == '\0') path = MSW_FUZZ_PLUGIN;
    std::string error;
    if (!plugin.load(path, &error) ||
        !container.load(plugin.containerPath(), &error)) {
      std::fprintf(stderr, "fuzz_document: %s\n", error.c_str());
      std::exit(2);
    }
  }
};

const Loaded& loaded() {
  static const Loaded libraries;
  return libraries;
}

}  // namespace

// Loading before the first input lets the fuzzer count the plug-in's and the
// container library's coverage from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  loaded();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DocumentSource source;
  source.inMemory = true;
  source.memory.assign(data, data + size);

  WriterOptions options;
  options.date = "2001-02-03";
  options.headers = true;
  options.title = "fuzz";
#ifdef MSW_FUZZ_PAGES
  // The pages alone: their layout costs more per input than all the rest.
  std::vector<StringOutput> outputs(1);
  std::vector<std::unique_ptr<Writer>> writers;
  writers.push_back(makePdfWriter(options, outputs[0]));
#else
  const Format formats[] = {Format::text,  Format::html, Format::markdown,
                            Format::odt,   Format::docx, Format::json,
                            Format::trace, Format::raw};
  constexpr size_t kFormats = sizeof formats / sizeof formats[0];
  std::vector<StringOutput> outputs(kFormats);
  std::vector<std::unique_ptr<Writer>> writers;
  for (size_t i = 0; i < kFormats; ++i) {
    writers.push_back(makeWriter(formats[i], options, outputs[i]));
  }
#endif

  DriverOptions driver;
  driver.readHeader = driver.readFooter = true;
  driver.readObjects = true;
  FanOut sink(writers);
  const DriverResult result =
      convertDocument(loaded().plugin, source, sink, driver);

  MSW_FUZZ_CHECK(result.leakedBlocks == 0, "the reader left %zu blocks",
                 result.leakedBlocks);
  MSW_FUZZ_CHECK(result.badFrees == 0, "the reader made %llu bad frees",
                 static_cast<unsigned long long>(result.badFrees));
  MSW_FUZZ_CHECK(result.failure != Failure::malformed, "malformed tokens: %s",
                 result.message.c_str());
  for (auto& r : writers) {
    r->flush();
    MSW_FUZZ_CHECK(r->outputOk(), "a writer's output failed");
  }
  return 0;
}
