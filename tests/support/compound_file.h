// Works-like compound files around an "MN0" stream, for tests.
#ifndef MSW_TESTS_SUPPORT_COMPOUND_FILE_H
#define MSW_TESTS_SUPPORT_COMPOUND_FILE_H

#include <cstdint>
#include <vector>

#include "container/cfb_writer.h"

namespace msw::test {

// The 14-byte "MM" stream that the word processor writes beside "MN0".
extern const std::vector<uint8_t> kWorksMmStream;

// A version 3 compound file whose root holds "MN0" (the bytes as given) and
// "MM", as a saved Works document does.
std::vector<uint8_t> worksFile(const std::vector<uint8_t>& mn0);

// The same with further streams in the root, such as "VuruzudObject<n>"
// object streams.
std::vector<uint8_t> worksFile(const std::vector<uint8_t>& mn0,
                               const std::vector<cfb::StreamSpec>& extra);

}  // namespace msw::test

#endif  // MSW_TESTS_SUPPORT_COMPOUND_FILE_H
