// The archive's aid to the driver: the probe, salvage and object extraction.
#include "host/archive/conversion.h"

#include <optional>
#include <set>

#include "host/archive/container_look.h"
#include "host/archive/object_extraction.h"
#include "host/archive/probe.h"
#include "host/archive/salvage.h"
#include "host/model/document_model.h"

namespace msw::host {

namespace {

class ArchiveAid : public DriverAid {
 public:
  ArchiveAid(const ReaderPlugin& plugin, const DocumentSource& source,
             const DriverOptions& options)
      : plugin_(plugin),
        source_(source),
        extraction_(options.extractDirectory, source, options.saveObject) {}

  std::string whyRefused(const DocumentSource& source) override {
    return diagnoseRefusal(plugin_.containerPath(), source);
  }
  std::string whyFillFailed(const DocumentSource& source, StreamKind stream,
                            uint64_t goodFills) override {
    return diagnoseFillFailure(plugin_.containerPath(), source,
                               FillPlace{stream, goodFills});
  }

  // What the container still reads of "MN0" is read once, at the first
  // repair, and mended afresh for each level.
  bool repairedCopy(int level, RepairedCopy& copy) override {
    return makeCopy(level, std::nullopt, copy);
  }

  bool cutCopy(int level, uint32_t textBytes, RepairedCopy& copy) override {
    return makeCopy(level, textBytes, copy);
  }

  bool extractObject(ObjectData& object, std::vector<std::string>& warnings,
                     std::string& error) override {
    return extraction_.extract(object, warnings, error);
  }

 private:
  // The copy of repair `level`, its text cut to `textBytes` when given.
  bool makeCopy(int level, std::optional<uint32_t> textBytes,
                RepairedCopy& copy) {
    if (!stream_ && !readStream()) return false;
    if (!*stream_) return false;
    constexpr Repair kRepairs[] = {Repair::mended, Repair::textAndObjects,
                                   Repair::textOnly};
    if (level < 0 || level >= 3) return false;
    std::vector<uint8_t> mn0 = (*stream_)->bytes;
    if (!repairStream(mn0, kRepairs[level], copy.notes) ||
        (textBytes && !cutText(mn0, *textBytes))) {
      return false;
    }
    copy.source = std::make_unique<DocumentSource>();
    copy.source->inMemory = true;
    copy.source->memory = compoundFileWith(mn0);
    copy.salvaged = " (salvaged " + std::to_string((*stream_)->bytes.size()) +
                    " of " + std::to_string((*stream_)->stated) +
                    " bytes of the \"MN0\" stream)";
    return true;
  }

  bool readStream() {
    std::string why;
    SharedLibrary loaded;
    const SharedLibrary* container = &plugin_.container();
    if (!container->loaded()) {
      loaded = SharedLibrary::open(plugin_.containerPath(), &why);
      container = &loaded;
    }
    auto stream = std::make_unique<SalvagedStream>();
    if (!container->loaded() ||
        !salvageStream(*container, source_, *stream, &why)) {
      stream.reset();
    }
    stream_ = std::move(stream);
    return *stream_ != nullptr;
  }

  const ReaderPlugin& plugin_;
  const DocumentSource& source_;
  ObjectExtraction extraction_;
  // Unset until the first repair; then the stream, or null when nothing of
  // it could be read.
  std::optional<std::unique_ptr<SalvagedStream>> stream_;
};

// Passes everything on to the writer and keeps a copy of each object read
// whole, once per object.
class ObjectKeeper : public TokenSink {
 public:
  ObjectKeeper(TokenSink& inner, std::vector<KeptObject>& kept)
      : inner_(inner), kept_(kept) {}

  void beginDocument(const DocumentCallbacks& callbacks) override {
    inner_.beginDocument(callbacks);
  }
  void beginStream(StreamKind kind, int mode) override {
    inner_.beginStream(kind, mode);
  }
  void fill(StreamKind kind, int number, std::span<const uint8_t> bytes,
            int percent) override {
    inner_.fill(kind, number, bytes, percent);
  }
  void token(StreamKind kind, const Token& token,
             const ObjectData* object) override {
    if (object != nullptr && object->read &&
        seen_.insert(object->name).second) {
      kept_.push_back(KeptObject{object->number,
                                 mediaTypeName(mediaTypeOf(object->data)),
                                 object->data});
    }
    inner_.token(kind, token, object);
  }
  void endStream(StreamKind kind) override { inner_.endStream(kind); }
  void endDocument() override { inner_.endDocument(); }

 private:
  TokenSink& inner_;
  std::vector<KeptObject>& kept_;
  std::set<std::string> seen_;
};

}  // namespace

DriverResult convertDocument(const ReaderPlugin& plugin,
                             const DocumentSource& source, TokenSink& sink,
                             const DriverOptions& options, FillBuffer& buffer) {
  ArchiveAid aid(plugin, source, options);
  return driveDocument(plugin, source, sink, options, buffer, &aid);
}

DriverResult convertDocument(const ReaderPlugin& plugin,
                             const DocumentSource& source, TokenSink& sink,
                             const DriverOptions& options) {
  FillBuffer buffer;
  return convertDocument(plugin, source, sink, options, buffer);
}

ConversionOutcome convertTo(const ReaderPlugin& plugin,
                            const DocumentSource& source, Output& output,
                            const ConversionRequest& request,
                            FillBuffer& buffer) {
  ConversionOutcome outcome;
  WriterOptions options = request.writer;
  // What the packages and JSON say of the document itself, from its file:
  // one more look, taken only for the formats that carry it.
  if (options.savedDate.empty() &&
      (request.format == Format::odt || request.format == Format::docx ||
       request.format == Format::json || request.format == Format::pdf)) {
    options.savedDate = savedDate(plugin, source);
  }
  // A writer that works on after the last fill asks the same question.
  if (!options.stop) options.stop = request.stop;
  auto writer = makeWriter(request.format, options, output);
  DriverOptions d = driverOptionsFor(request.format, options);
  d.salvage = request.salvage;
  d.sourceBytes = request.sourceBytes;
  if (!request.extractDirectory.empty()) {
    d.readObjects = true;
    d.extractDirectory = request.extractDirectory;
    d.saveObject = request.saveObject;
  }
  if (request.keepObjects) d.readObjects = true;
  d.progress = request.progress;
  d.stop = request.stop;
  if (request.keepObjects) {
    ObjectKeeper keeper(*writer, outcome.objects);
    outcome.result = convertDocument(plugin, source, keeper, d, buffer);
  } else {
    outcome.result = convertDocument(plugin, source, *writer, d, buffer);
  }
  writer->flush();
  outcome.outputOk = writer->outputOk();
  if (!outcome.outputOk) outcome.outputError = writer->failure();
  // What the output holds other than the document says: values held so a
  // page can be printed, what a page could not show; a loss of content
  // makes the result partial.
  if (outcome.result.ok()) {
    for (std::string& warning : writer->warnings()) {
      outcome.result.warnings.push_back(std::move(warning));
    }
    if (!writer->lossReason().empty() && !outcome.result.partial) {
      outcome.result.partial = true;
      outcome.result.partialReason = writer->lossReason();
    }
  }
  return outcome;
}

}  // namespace msw::host
