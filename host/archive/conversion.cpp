// The archive's aid to the driver: the probe, salvage and object extraction.
#include "host/archive/conversion.h"

#include <optional>

#include "host/archive/object_extraction.h"
#include "host/archive/probe.h"
#include "host/archive/salvage.h"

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
    if (!stream_ && !readStream()) return false;
    if (!*stream_) return false;
    constexpr Repair kRepairs[] = {Repair::mended, Repair::textAndObjects,
                                   Repair::textOnly};
    if (level < 0 || level >= 3) return false;
    std::vector<uint8_t> mn0 = (*stream_)->bytes;
    if (!repairStream(mn0, kRepairs[level], copy.notes)) return false;
    copy.source = std::make_unique<DocumentSource>();
    copy.source->inMemory = true;
    copy.source->memory = compoundFileWith(mn0);
    copy.salvaged = " (salvaged " + std::to_string((*stream_)->bytes.size()) +
                    " of " + std::to_string((*stream_)->stated) +
                    " bytes of the \"MN0\" stream)";
    return true;
  }

  bool cutCopy(int level, uint32_t textBytes, RepairedCopy& copy) override {
    if (!stream_ && !readStream()) return false;
    if (!*stream_) return false;
    constexpr Repair kRepairs[] = {Repair::mended, Repair::textAndObjects,
                                   Repair::textOnly};
    if (level < 0 || level >= 3) return false;
    std::vector<uint8_t> mn0 = (*stream_)->bytes;
    if (!repairStream(mn0, kRepairs[level], copy.notes) ||
        !cutText(mn0, textBytes)) {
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

  bool extractObject(ObjectData& object, std::vector<std::string>& warnings,
                     std::string& error) override {
    return extraction_.extract(object, warnings, error);
  }

 private:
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

}  // namespace msw::host
