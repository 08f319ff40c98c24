// A document to convert, as the reader and the container library are handed
// it: a file by path, or bytes held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mswreader/abi.h"

namespace msw::host {

struct DocumentSource {
  std::string path;             // kind path
  std::vector<uint8_t> memory;  // kind memory (standard input)
  bool inMemory = false;
  // The record handed to the reader and the container; points into this
  // object, so it is rebuilt on every call.
  ContainerSource record() const;
};

}  // namespace msw::host
