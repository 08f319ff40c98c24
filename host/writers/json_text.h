// JSON strings from bytes that need not be UTF-8.
//
// Valid UTF-8 goes through as it is, except that `"`, `\`, the C0 controls,
// DEL and the C1 controls are written as escapes. Each byte that is not
// part of a valid UTF-8 sequence, 0xNN, is written as the lone surrogate
// \udcNN (U+DC00 + NN, the "surrogateescape" convention): no valid UTF-8
// ever decodes to one, so the original bytes come back exactly, e.g. in
// Python with os.fsencode(json.loads(line)["path"]).
#pragma once

#include <string>
#include <string_view>

namespace msw::host {

// Appends `bytes` as a quoted JSON string.
void appendJsonString(std::string& out, std::string_view bytes);
// A file name as a quoted JSON string.
std::string jsonPath(std::string_view bytes);

// The length of the well-formed UTF-8 sequence at the start of `bytes`
// (no overlong forms, surrogates or code points past U+10FFFF), or 0.
size_t utf8SequenceLength(std::string_view bytes);

}  // namespace msw::host
