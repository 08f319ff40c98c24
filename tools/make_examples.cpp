// Writes the example documents: make_examples DIR (normally examples/).
#include <cstdio>
#include <fstream>
#include <string>

#include "composer/examples.h"

// DIR must already exist, since opening a file creates no directories. Files written before a
// failure stay in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_examples DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  for (const auto& file : msw::tools::buildExamples()) {
    std::string path = dir + "/" + file.name;
    // Binary mode keeps newline bytes from being translated on Windows.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    // A failed open also lands here, because write does nothing on a failed stream.
    if (!out) {
      std::fprintf(stderr, "make_examples: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s (%zu bytes)\n", path.c_str(), file.bytes.size());
  }
  return 0;
}
