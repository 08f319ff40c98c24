// --info: what a file is and what a Works document holds, as one JSON line,
// without rendering it. The fields are described in docs/json.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/archive/format_record.h"
#include "host/model/codepage.h"
#include "host/plugin/document_source.h"
#include "host/plugin/plugin_loader.h"
#include "host/tokens/document_driver.h"

namespace msw::host {

struct InfoOptions {
  const CodePage* codePage = nullptr;  // null = Windows-1252
  std::string date;                    // what a date field shows
};

struct FileInfo {
  std::string json;  // one JSON object, no line end
  // "works3", "works4", "works-later", "compound-file", "not-compound",
  // "damaged", "not-regular" (a link or special file a walk left), or
  // "unreadable" when the input itself could not be read.
  std::string kind;
  std::string reason;  // why it is not a Works document, or is damaged
  FormatId format = FormatId::none;
  std::optional<uint64_t> size;
  std::string sha256;  // "" when not read
};

// Identifies `source` from its content and, for a Works document, reads it
// through the model with a counting writer. `path` is the input as the user
// named it ("-" for standard input).
FileInfo fileInfo(const ReaderPlugin& plugin, const std::string& containerPath,
                  const std::string& path, const DocumentSource& source,
                  const InfoOptions& options, FillBuffer* buffer = nullptr);

// The line for an input that could not be read at all (standard input that
// failed), with the reason; or, with `kind` "not-regular", for a link or
// special file that a walk does not read. Standard input refused at its
// first bytes for not being a compound file is "not-compound", as a file of
// them is (its size and digest unknown, since the rest was not read).
FileInfo unreadableInfo(const std::string& path, const std::string& reason,
                        const InfoOptions& options,
                        const char* kind = "unreadable");

}  // namespace msw::host
