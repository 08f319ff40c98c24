// The trace for integrators: every stream, every fill with its size and
// percentage, and one line per token as the decoder formats it.
#include "host/writers/writers.h"

namespace msw::host {

namespace {

class TraceWriter : public Writer {
 public:
  using Writer::Writer;

  void beginDocument(const DocumentCallbacks& callbacks) override {
    std::string out;
    const auto& fonts = callbacks.fonts();
    for (size_t i = 0; i < fonts.size(); ++i) {
      // One line per entry, whatever the name holds, and nothing a
      // terminal would act on.
      out += "# font " + std::to_string(i) + ": " +
             printableName(codePage().decode(fonts[i])) + "\n";
    }
    emit(out);
  }

  void beginStream(StreamKind kind, int mode) override {
    std::string out = std::string("== ") + streamName(kind);
    if (kind != StreamKind::main) {
      out += mode == MSW_STREAM_BLOCK ? " (block, mode 1)"
                                      : " (in the text, mode 2)";
    }
    emit(out + "\n");
  }

  void fill(StreamKind /*kind*/, int number, std::span<const uint8_t> bytes,
            int percent) override {
    emit("-- fill " + std::to_string(number) + ": " +
         std::to_string(bytes.size()) + " bytes, " + std::to_string(percent) +
         "%\n");
  }

  void token(StreamKind /*kind*/, const Token& t,
             const ObjectData* object) override {
    std::string line = formatToken(t);
    line += "\n";
    if (object != nullptr) {
      if (object->read) {
        line += "   data: " + std::to_string(object->data.size()) + " bytes";
        const char* mime = imageMimeType(object->data);
        if (*mime != '\0') line += std::string(" (") + mime + ")";
        line += "\n";
      } else {
        line += "   data: not read (" + object->error + ")\n";
      }
    }
    emit(line);
  }

  void endDocument() override {
    emit("== end\n");
    flush();
  }
};

class RawWriter : public Writer {
 public:
  using Writer::Writer;

  void fill(StreamKind kind, int /*number*/, std::span<const uint8_t> bytes,
            int /*percent*/) override {
    if (kind != options().rawStream) return;
    emit(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                          bytes.size()));
  }
  void token(StreamKind, const Token&, const ObjectData*) override {}
  void endDocument() override { flush(); }
};

}  // namespace

std::unique_ptr<Writer> makeTraceWriter(const WriterOptions& options,
                                        Output& output) {
  return std::make_unique<TraceWriter>(options, output);
}

std::unique_ptr<Writer> makeRawWriter(const WriterOptions& options,
                                      Output& output) {
  return std::make_unique<RawWriter>(options, output);
}

}  // namespace msw::host
