// Finding out, in words a person understands, why the reader refused a
// document or failed on it. The reader only answers 0; the host looks at the
// file itself through the container library.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host/archive/format_record.h"
#include "host/plugin/document_source.h"
#include "host/tokens/token_sink.h"

namespace msw::host {

// Whether `lead` begins with the compound file's eight-byte signature.
bool hasCompoundSignature(std::span<const uint8_t> lead);

// The objects an object table of `length` bytes lists, as the reader counts
// them.
uint32_t objectTableCount(uint32_t length);

// Why the reader refused the document at opening (mswInitDoc returned 0).
std::string diagnoseRefusal(const std::string& containerPath,
                            const DocumentSource& source);

// What a file is: a Works 3.0 or 4.0 word-processor document is a
// compound file whose "MN0" stream begins with a Works magic. A damaged one
// still counts; its conversion says what is wrong. A compound file too
// damaged to be read that far is `damaged` (to convert, so that its
// conversion says so) when its directory sectors still name an "MN0" entry
// or its `name` ends in ".wps" in any case; otherwise it is `other`, "a
// damaged compound file that could not be identified". Only then is the
// name used.
enum class FileKind { works, damaged, other, unreadable };
struct Identification {
  FileKind kind = FileKind::other;
  std::string reason;                // why it is not one, or cannot be read
  FormatId format = FormatId::none;  // what the registry calls it
};
Identification identifyDocument(const std::string& containerPath,
                                const DocumentSource& source,
                                const std::string& name = "");

// The check every look at a named input starts with: its first (up to)
// eight bytes, refusing at once what is not a regular file ("not a regular
// file": a FIFO or device is never read or waited for). False with a
// reason.
bool leadingBytes(const DocumentSource& source, uint8_t (&bytes)[8],
                  size_t& count, std::string& reason);

// Where a fill failed: the stream, and the fills of it that succeeded
// before (each reads the next 3072 bytes of the text, or 512 of a block).
struct FillPlace {
  StreamKind stream = StreamKind::main;
  uint64_t goodFills = 0;
};

// What lies behind a fill that failed: damage found in the document (text,
// property pages, object anchors and records, the header's and footer's
// text), else where the reader stopped, or "" when not even that can be
// said (the file cannot be read).
std::string diagnoseFillFailure(const std::string& containerPath,
                                const DocumentSource& source,
                                const FillPlace& place = {});

}  // namespace msw::host
