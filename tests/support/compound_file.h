// Works-like compound files around an "MN0" stream, for tests.
#ifndef MSW_TESTS_SUPPORT_COMPOUND_FILE_H
#define MSW_TESTS_SUPPORT_COMPOUND_FILE_H

#include <cstdint>
#include <string>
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

// A document of a later Works version: no "MN0", but a "CompObj" stream
// whose class is `className` ("Quill96 Story Group Class" for the word
// processor of versions 5 and later) beside the streams such a file holds.
std::vector<uint8_t> laterWorksFile(
    const std::string& className = "Quill96 Story Group Class");

}  // namespace msw::test

#endif  // MSW_TESTS_SUPPORT_COMPOUND_FILE_H
