// The example documents under examples/, built from scratch so that they can
// be checked for being up to date.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace msw::tools {

struct ExampleFile {
  std::string name;  // file name under examples/
  std::vector<uint8_t> bytes;
};

std::vector<ExampleFile> buildExamples();

}  // namespace msw::tools
