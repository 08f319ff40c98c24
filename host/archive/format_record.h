// The format registry's names for what identification found: one record
// that --info, the manifest and the Python module all give the same way.
#pragma once

#include <string>

namespace msw::host {

enum class FormatId { none, works3, works4, worksLater };

// The registry release the table below follows.
inline constexpr const char* kFormatRegistry = "PRONOM";
inline constexpr const char* kFormatRegistryRelease =
    "DROID signature file v116 (November 2023)";

// The string a later Works version's "CompObj" stream names.
inline constexpr const char* kLaterWorksClass = "Quill96 Story Group Class";

// The record as one JSON object (puid, version, name, mediaType, registry,
// registryRelease), or "null" for a format the table does not name.
std::string formatRecordJson(FormatId id);

}  // namespace msw::host
