// The finishing pass that makes Cairo's pages a PDF/A-2u file: the
// document information and XMP metadata that match it, an sRGB output
// intent, a deterministic file identifier, header version 1.7. Cairo
// writes the clock's date, its own producer and no identifier, so the
// file is rewritten: its objects are copied through one at a time (by
// its cross-reference table), the catalog gains the metadata and output
// intent, the document information is replaced, and a new table and
// trailer close it. Memory holds the objects' offsets, nothing more, so
// a document of any length finishes within the bound of every format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/output/output.h"

namespace msw::host {

struct ArchivalInfo {
  std::string title;     // the source file's name; "" for none
  std::string producer;  // the program and its version
  // The document's own saved date, as YYYY-MM-DDTHH:MM:SSZ; "" when the
  // file holds none (then no date is written at all, never the clock's).
  std::string savedDate;
};

// Rewrites the PDF that `pages` holds (read from its start) to `out`.
// False with a reason when it cannot be read, or with none when `out`
// refused a write (the output knows why).
bool finishArchival(std::FILE* pages, Output& out, const ArchivalInfo& info,
                    std::string& error);

// The sRGB profile of the output intent, the same bytes at any clock time.
std::vector<uint8_t> srgbProfile();

}  // namespace msw::host
