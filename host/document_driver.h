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

#include "host/document_source.h"
#include "host/host_callback.h"
#include "host/plugin_loader.h"
#include "host/token_decoder.h"

namespace msw::host {

enum class StreamKind { main, header, footer };
const char* streamName(StreamKind kind);

// One embedded object, read after the fill that carried its TK_OBJECT.
struct ObjectData {
  std::string name;   // the decimal name as TK_OBJECT carried it
  long number = -1;   // the name as a number; -1 when it is not plain digits
  bool read = false;  // the data below is the whole object
  std::vector<uint8_t> data;
  std::string error;          // why it could not be read or written
  std::string extractedPath;  // where --extract-objects put it
};

// What a renderer sees of a document, in order.
class DocumentSink {
 public:
  virtual ~DocumentSink() = default;
  virtual void beginDocument(const DocumentCallbacks& /*callbacks*/) {}
  // mode: 0 for the main text, else the mode the stream was opened with.
  virtual void beginStream(StreamKind /*kind*/, int /*mode*/) {}
  // Every fill, before its tokens: its number from 1 within the stream, the
  // bytes the reader wrote and the percentage it reported.
  virtual void fill(StreamKind /*kind*/, int /*number*/,
                    std::span<const uint8_t> /*bytes*/, int /*percent*/) {}
  // `object` is set for TK_OBJECT when objects are read.
  virtual void token(StreamKind kind, const Token& token,
                     const ObjectData* object) = 0;
  virtual void endStream(StreamKind /*kind*/) {}
  virtual void endDocument() {}
};

struct DriverOptions {
  bool readHeader = true;  // read the header stream when it is announced
  bool readFooter = true;
  bool readObjects = false;  // read object data through the handlers
  // When set, each object's data is written to <dir>/object-N.EXT, EXT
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
  // The most fills one stream may take; 0 = from the size of the source.
  uint64_t maxFillsPerStream = 0;
  // A header or footer that fails fails the document, as when that stream
  // is all that was asked for; otherwise the document converts in part.
  bool headerFooterRequired = false;
  // Salvage: a document the reader refuses goes to it again as a repaired
  // copy (host/salvage.h), and a main text whose fill fails keeps what came
  // before; either converts the document in part.
  bool salvage = false;
  // The source's size when the caller has just looked at it, which spares
  // a batch one more look per document.
  std::optional<uint64_t> sourceBytes;
};

enum class Failure {
  none,
  noContext,  // mswAllocateContext gave nothing
  refused,    // mswInitDoc returned 0
  fill,       // mswFillBuffer returned 0
  stall,      // a stream stopped advancing
  malformed,  // the reader wrote something the decoder rejects
  stream,     // a header or footer stream could not be opened or closed
  output      // an object could not be written out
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

// Converts one document, filling `buffer` (one thread at a time).
DriverResult convertDocument(const ReaderPlugin& plugin,
                             const DocumentSource& source, DocumentSink& sink,
                             const DriverOptions& options, FillBuffer& buffer);
// The same with a buffer of its own.
DriverResult convertDocument(const ReaderPlugin& plugin,
                             const DocumentSource& source, DocumentSink& sink,
                             const DriverOptions& options);

// The size of the source in bytes (0 when unknown).
uint64_t sourceSize(const DocumentSource& source);

// Parses a TK_OBJECT name of plain decimal digits; -1 otherwise.
long objectNumber(std::span<const uint8_t> name);

}  // namespace msw::host
