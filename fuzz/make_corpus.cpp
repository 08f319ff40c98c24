// Writes the seed corpora of the fuzz targets:
//
//   make_fuzz_corpus DIR   ->  DIR/fuzz_document, DIR/fuzz_mn0,
//                              DIR/fuzz_container, DIR/fuzz_tokens
//
// The seeds are the rich documents of the failure sweep and the bundled
// examples, as compound files (versions 3 and 4), as "MN0" streams with
// step scripts, and as the token streams the reader makes of them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "composer/examples.h"
#include "container/cfb_writer.h"
#include "mn0_input.h"
#include "support/compound_file.h"
#include "support/reader_harness.h"
#include "sweep/rich_documents.h"

namespace fs = std::filesystem;
using msw::fuzz::step;

namespace {

void write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "make_fuzz_corpus: cannot write %s\n",
                 path.string().c_str());
    std::exit(1);
  }
}

std::vector<msw::cfb::StreamSpec> streamsOf(const msw::test::DocBuilder& d) {
  std::vector<msw::cfb::StreamSpec> streams{{"MN0", d.build()},
                                            {"MM", msw::test::kWorksMmStream}};
  for (auto& [name, bytes] : d.ownStreams()) streams.push_back({name, bytes});
  return streams;
}

// The main text's tokens as the reader writes them, fill after fill.
std::vector<uint8_t> tokensOf(const msw::test::DocBuilder& d) {
  msw::test::ReaderHarness h(d);
  if (h.init() != 1) return {};
  return h.fillToEnd(64).out;
}

struct Script {
  const char* name;
  std::vector<uint8_t> steps;
};

// Step scripts for fuzz_mn0 (operations as in fuzz_mn0.cpp).
std::vector<Script> scripts() {
  return {
      {"plain", {}},
      // One fill, the header and footer read in the text, the rest.
      {"stretches_mid_main",
       {step(0, 0), step(15, 0), step(15, 1), step(1, 0)}},
      // Both as separate blocks.
      {"blocks",
       {step(0, 0), step(2, 2), step(1, 0), step(3, 0), step(2, 3), step(1, 0),
        step(3, 1)}},
      // Every object opened, read, sought, told and closed between fills.
      {"objects",
       {step(0, 0), step(4, 0), step(5, 3), step(6, 4), step(7, 0), step(5, 7),
        step(8, 0), step(4, 1), step(5, 4), step(6, 9), step(7, 0), step(8, 0),
        step(1, 0), step(4, 2), step(5, 5), step(6, 13), step(8, 0)}},
      // Odd names and a stream record without a context.
      {"names",
       {step(13, 0), step(4, 12), step(4, 13), step(4, 11), step(4, 10),
        step(4, 14), step(5, 1), step(8, 0), step(4, 15)}},
      // Failures before and during opening, then in the fills.
      {"faults", {step(9, 2), step(1, 0)}},
      {"fill_faults",
       {step(10, 0), step(0, 0), step(14, 0), step(11, 3), step(0, 0),
        step(12, 10), step(1, 0), step(10, 9), step(15, 0)}},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_corpus DIR\n");
    return 2;
  }
  const fs::path root = argv[1];
  for (const char* target :
       {"fuzz_document", "fuzz_mn0", "fuzz_container", "fuzz_tokens"}) {
    fs::create_directories(root / target);
  }

  for (const msw::test::rich::Document& doc : msw::test::rich::documents()) {
    const auto streams = streamsOf(doc.doc);
    const auto v3 = msw::cfb::writeCompoundFile(streams, 3);
    const auto v4 = msw::cfb::writeCompoundFile(streams, 4);
    write(root / "fuzz_document" / (doc.name + ".wps"), v3);
    write(root / "fuzz_container" / (doc.name + ".wps"), v3);
    write(root / "fuzz_container" / (doc.name + "_v4.wps"), v4);

    const std::vector<uint8_t> mn0 = doc.doc.build();
    std::vector<uint8_t> object;
    const auto own = doc.doc.ownStreams();
    if (!own.empty()) object = own.front().second;
    for (const Script& s : scripts()) {
      write(root / "fuzz_mn0" / (doc.name + "_" + s.name + ".mn0"),
            msw::fuzz::joinMn0Input(mn0, object, s.steps));
    }

    std::vector<uint8_t> tokens{0};  // no column section open at the start
    const auto out = tokensOf(doc.doc);
    tokens.insert(tokens.end(), out.begin(), out.end());
    write(root / "fuzz_tokens" / (doc.name + ".tokens"), tokens);
  }

  for (const msw::tools::ExampleFile& e : msw::tools::buildExamples()) {
    write(root / "fuzz_document" / e.name, e.bytes);
  }
  return 0;
}
