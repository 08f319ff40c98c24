// Scans that find where a run of ordinary bytes ends, 16 bytes at a time
// where the processor allows, so that text is copied in runs rather than
// byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace msw::host {

// The length of the leading run of printable ASCII (0x20 to 0x7E).
size_t printableAsciiRun(const uint8_t* bytes, size_t size);

// The length of the leading run without a byte that HTML and XML escape:
// & < > " '.
size_t unescapedRun(const char* text, size_t size);

}  // namespace msw::host
