// Text for the XML parts of the office packages: the one escaping routine
// every part goes through, so nothing XML 1.0 forbids reaches a part.
#pragma once

#include <string>
#include <string_view>

namespace msw::host {

// Appends `utf8` with &, <, >, " and ' as references. Characters XML 1.0
// does not allow (C0 controls but tab, line feed and carriage return;
// U+FFFE and U+FFFF) are left out, and bytes that are not UTF-8 become
// U+FFFD, so the part stays well-formed whatever a document holds.
void appendXmlEscaped(std::string& out, std::string_view utf8);

// &, <, >, " and ' as character references.
void appendHtmlEscaped(std::string& out, std::string_view text);

}  // namespace msw::host
