// Converting one document as the converter does: the driver with the
// archive's aid, so that a refusal or a failed fill is explained from the
// file itself, --salvage gets its repaired copies and objects are
// extracted.
#pragma once

#include "host/plugin/document_source.h"
#include "host/plugin/plugin_loader.h"
#include "host/tokens/document_driver.h"

namespace msw::host {

// Converts one document, filling `buffer` (one thread at a time).
DriverResult convertDocument(const ReaderPlugin& plugin,
                             const DocumentSource& source, TokenSink& sink,
                             const DriverOptions& options, FillBuffer& buffer);
// The same with a buffer of its own.
DriverResult convertDocument(const ReaderPlugin& plugin,
                             const DocumentSource& source, TokenSink& sink,
                             const DriverOptions& options);

}  // namespace msw::host
