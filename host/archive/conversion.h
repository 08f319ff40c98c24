// Converting one document as the converter does: the driver with the
// archive's aid, so that a refusal or a failed fill is explained from the
// file itself, --salvage gets its repaired copies and objects are
// extracted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/archive/object_extraction.h"
#include "host/output/output.h"
#include "host/plugin/document_source.h"
#include "host/plugin/plugin_loader.h"
#include "host/tokens/document_driver.h"
#include "host/writers/writer.h"

namespace msw::host {

// Converts one document, filling `buffer` (one thread at a time).
DriverResult convertDocument(const ReaderPlugin& plugin,
                             const DocumentSource& source, TokenSink& sink,
                             const DriverOptions& options, FillBuffer& buffer);
// The same with a buffer of its own.
DriverResult convertDocument(const ReaderPlugin& plugin,
                             const DocumentSource& source, TokenSink& sink,
                             const DriverOptions& options);

// One document into one format, as mswconv converts it: the writer, what
// the driver must read for that format, and the archive's aid. Front ends
// (mswconv, the Python module) differ only in where the bytes and objects
// go.
struct ConversionRequest {
  Format format = Format::text;
  WriterOptions writer;
  bool salvage = false;
  // The source's size when the caller has just looked at it.
  std::optional<uint64_t> sourceBytes;
  // --extract-objects: where objects go, and who takes them (see
  // DriverOptions).
  std::string extractDirectory;
  SaveObject saveObject;
  // Read every object's data, whatever the format needs, and hand each one
  // back in the outcome.
  bool keepObjects = false;
  // Told the main text's percentage after each fill.
  std::function<void(int)> progress;
  // Asked after each fill; true stops the conversion (Failure::stopped).
  // Also the writer's, unless request.writer has one: PDF asks it while the
  // pages are laid out after the last fill, and fails when told to stop.
  std::function<bool()> stop;
};

// An embedded object's data, as read for ConversionRequest::keepObjects.
struct KeptObject {
  long index = -1;        // as in object-N.EXT
  std::string mediaType;  // from the data, as in --info
  std::vector<uint8_t> data;
};

struct ConversionOutcome {
  DriverResult result;
  bool outputOk = true;             // every write to the output went through
  std::string outputError;          // why not, when the writer knows
  std::vector<KeptObject> objects;  // in the order the text anchors them
};

// Writes the whole output to `output` (flushed) and fills `buffer` (one
// thread at a time).
ConversionOutcome convertTo(const ReaderPlugin& plugin,
                            const DocumentSource& source, Output& output,
                            const ConversionRequest& request,
                            FillBuffer& buffer);

}  // namespace msw::host
