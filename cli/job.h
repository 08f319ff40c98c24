// One input while it is under way: made when a worker takes it and gone
// once it is reported (and, for standard output, written).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cli/held_output.h"

namespace msw::cli {

struct Job {
  size_t index = 0;  // its place among the inputs
  std::string input;
  std::string stem;    // what its output and object directory are named
  std::string output;  // "" = standard output
  std::string extractDirectory;
  // Results.
  bool ok = false;
  bool partial = false;  // converted, but without a header or footer
  std::string failure;
  std::vector<std::string> warnings;
  std::unique_ptr<SpoolOutput> held;  // output held for standard output
};

}  // namespace msw::cli
