// --salvage: repaired copies of a document that the reader refused or that
// the container could not open, made from what the container can still read
// of its "MN0" stream. The host mends only the stream header's own fields
// (where the text ends, tables that lie past what was read); everything else
// goes to the reader as it was read, and the reader decides what still reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/archive/probe.h"
#include "host/plugin/plugin_loader.h"

namespace msw::host {

// What the container could still read of "MN0".
struct SalvagedStream {
  std::vector<uint8_t> bytes;  // from the stream's start
  uint32_t stated = 0;         // the size its directory entry gives
  std::string damage;          // why bytes are missing; "" when none are
};

// Reads "MN0" of `source` through the container's salvage export; false
// with a reason when nothing of it can be read.
bool salvageStream(const SharedLibrary& container, const DocumentSource& source,
                   SalvagedStream& out, std::string* error);

enum class Repair {
  mended,          // tables that lie past what was read are left out
  textAndObjects,  // every table but the objects' is left out
  textOnly,        // every table is left out: the text alone
};

// Mends the header of `mn0` for `repair` so that the reader's opening
// accepts what is there, and says in `notes` what was cut or left out.
// False when there is no text to give: no whole header, or not the magic of
// a Works 3.0 or 4.0 word-processor stream.
bool repairStream(std::vector<uint8_t>& mn0, Repair repair,
                  std::vector<std::string>& notes);

// Ends the main text of `mn0` (already repaired) after its first
// `textBytes` bytes; false when the text is not longer than that.
bool cutText(std::vector<uint8_t>& mn0, uint32_t textBytes);

// A version 3 compound file whose root holds the one stream "MN0", as the
// container's memory source reads it.
std::vector<uint8_t> compoundFileWith(const std::vector<uint8_t>& mn0);

}  // namespace msw::host
