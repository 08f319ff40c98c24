// The document driver: one document from allocation to release. It fills the
// main text to 100 percent, then the header and footer streams the main text
// announced, reads embedded objects between fills through the handlers the
// reader registered, and hands every fill and token to a sink.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/plugin/document_source.h"
#include "host/plugin/plugin_loader.h"
#include "host/tokens/token_sink.h"

namespace msw::host {

struct DriverOptions {
  bool readHeader = true;  // read the header stream when it is announced
  bool readFooter = true;
  bool readObjects = false;  // read object data through the handlers
  // When set, the aid writes each object's data to <dir>/object-N.EXT, EXT
  // from its content (bmp, wmf, png, jpg, ole, ..., bin when unknown).
  std::string extractDirectory;
  // When set, takes each object for extraction in place of writing it, so
  // the caller can keep it until the whole conversion has succeeded; false
  // with a reason fails the conversion.
  std::function<bool(const std::string& path, std::span<const uint8_t> data,
                     std::string* error)>
      saveObject;
  // Told the main text's percentage after each fill.
  std::function<void(int)> progress;
  // Asked after each fill of any stream; true stops the document there, as
  // a failure (Failure::stopped) that nothing salvages or keeps in part.
  std::function<bool()> stop;
  // The most fills one stream may take; 0 = from the size of the source.
  uint64_t maxFillsPerStream = 0;
  // A header or footer that fails fails the document, as when that stream
  // is all that was asked for; otherwise the document converts in part.
  bool headerFooterRequired = false;
  // Salvage: a document the reader refuses goes to it again as a repaired
  // copy (from the aid), and a main text whose fill fails keeps what came
  // before; either converts the document in part.
  bool salvage = false;
  // The source's size when the caller has just looked at it, which spares
  // a batch one more look per document.
  std::optional<uint64_t> sourceBytes;
};

// A repaired copy of a refused document, for salvage.
struct RepairedCopy {
  std::unique_ptr<DocumentSource> source;
  std::vector<std::string> notes;  // what the repair cut or left out
  std::string salvaged;            // how much of "MN0" the copy holds
};

// What the driver cannot know from the tokens alone and leaves to a look at
// the file itself, which lives above it (host/archive/): why the reader
// refused or failed, repaired copies, and where objects go. Without an aid,
// a failure says only where it happened, nothing is salvaged and no object
// is extracted.
class DriverAid {
 public:
  virtual ~DriverAid() = default;
  // Why the reader refused `source` at opening, in words.
  virtual std::string whyRefused(const DocumentSource& source) = 0;
  // What lies behind a failed fill of `stream` of `source` after
  // `goodFills` fills of it succeeded, or "".
  virtual std::string whyFillFailed(const DocumentSource& source,
                                    StreamKind stream, uint64_t goodFills) = 0;
  // The copy of repair `level` (0: the tables that lie past what was read
  // left out, 1: every table but the objects', 2: the text alone); false
  // when there is none at this level or any later one.
  virtual bool repairedCopy(int level, RepairedCopy& copy) = 0;
  // The copy of repair `level` with its main text cut to its first
  // `textBytes` bytes; false when there is none, or the text is no longer.
  virtual bool cutCopy(int level, uint32_t textBytes, RepairedCopy& copy) = 0;
  // Writes out (or hands on) an object of a conversion with
  // DriverOptions::extractDirectory; false with `error` fails it.
  virtual bool extractObject(ObjectData& object,
                             std::vector<std::string>& warnings,
                             std::string& error) = 0;
};

enum class Failure {
  none,
  noContext,  // mswAllocateContext gave nothing
  refused,    // mswInitDoc returned 0
  fill,       // mswFillBuffer returned 0
  stall,      // a stream stopped advancing
  malformed,  // the reader wrote something the decoder rejects
  stream,     // a header or footer stream could not be opened or closed
  output,     // an object could not be written out
  stopped     // DriverOptions::stop asked for it
};

struct DriverResult {
  Failure failure = Failure::none;
  bool ok() const { return failure == Failure::none; }
  StreamKind stream = StreamKind::main;  // where it failed
  int percent = 0;                       // the last percentage reported
  std::string message;                   // the reason, in words
  // The main text converted but a header or footer did not (or only up to
  // where it failed); `partialReason` says which and why, and is among the
  // warnings.
  bool partial = false;
  std::string partialReason;
  std::vector<std::string> warnings;
  // Accounting of the host's memory after mswFreeContext.
  size_t leakedBlocks = 0;
  uint64_t badFrees = 0;
  // What the main text announced.
  int headerMode = MSW_STREAM_NONE;
  int footerMode = MSW_STREAM_NONE;
  bool headerAnchor = false;
  bool footerAnchor = false;
  int objects = 0;
};

// The buffer the reader fills, with a guard area after it that an overrun
// would disturb. It is big (a whole fill plus the guard), so a worker keeps
// one for all its documents rather than making and clearing one for each.
class FillBuffer {
 public:
  FillBuffer();
  uint8_t* data() { return bytes_.get(); }
  // True while no byte after the fill area has changed since it was armed.
  bool guardIntact() const;
  // Sets the guard area back after an overrun.
  void rearm();

 private:
  struct Release {
    void operator()(uint8_t* bytes) const;
  };
  std::unique_ptr<uint8_t[], Release> bytes_;
};

// Drives one document through the reader into `sink`, filling `buffer` (one
// thread at a time); `aid` may be null. host/archive/conversion.h has the
// conversion with the archive's aid, which is what callers want.
DriverResult driveDocument(const ReaderPlugin& plugin,
                           const DocumentSource& source, TokenSink& sink,
                           const DriverOptions& options, FillBuffer& buffer,
                           DriverAid* aid);

// The size of the source in bytes (0 when unknown).
uint64_t sourceSize(const DocumentSource& source);

}  // namespace msw::host
