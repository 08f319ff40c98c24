// Where written bytes go: the one small interface every writer and package
// writes through, and an in-memory one for tests and for held output.
#pragma once

#include <string>
#include <string_view>

namespace msw::host {

class Output {
 public:
  virtual ~Output() = default;
  // False when the bytes could not be written.
  virtual bool write(std::string_view bytes) = 0;
};

// Collects everything in memory.
class StringOutput : public Output {
 public:
  bool write(std::string_view bytes) override {
    text.append(bytes);
    return true;
  }
  std::string text;
};

}  // namespace msw::host
