#include "host/archive/format_record.h"

#include "host/writers/json_text.h"

namespace msw::host {

namespace {

struct FormatEntry {
  FormatId id;
  const char* puid;
  const char* version;  // null: the registry's record has none we can tell
  const char* name;
};

// FE04 and FE06 do not tell 3.0a from 3.0b, nor 4.0 from 4.0a and 4.5, so
// the version-level identifiers (fmt/234 to fmt/251) are not given.
constexpr FormatEntry kFormats[] = {
    {FormatId::works3, "fmt/233", "3.0", "Works 3.0 word-processor document"},
    {FormatId::works4, "fmt/233", "4.0", "Works 4.0 word-processor document"},
    {FormatId::worksLater, "fmt/258", nullptr,
     "Works 5 or later word-processor document"},
};

}  // namespace

std::string formatRecordJson(FormatId id) {
  for (const FormatEntry& e : kFormats) {
    if (e.id != id) continue;
    std::string out = "{\"puid\":";
    appendJsonString(out, e.puid);
    out += ",\"version\":";
    if (e.version == nullptr) {
      out += "null";
    } else {
      appendJsonString(out, e.version);
    }
    out += ",\"name\":";
    appendJsonString(out, e.name);
    out += ",\"mediaType\":\"application/vnd.ms-works\",\"registry\":";
    appendJsonString(out, kFormatRegistry);
    out += ",\"registryRelease\":";
    appendJsonString(out, kFormatRegistryRelease);
    out += '}';
    return out;
  }
  return "null";
}

}  // namespace msw::host
