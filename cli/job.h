// One input while it is under way: made when a worker takes it and gone
// once it is reported (and, for standard output, written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/held_output.h"
#include "host/archive/format_record.h"

namespace msw::cli {

// An input as the command line named it, or as -r found it in a tree.
struct Input {
  std::string path;
  // -r: the directory it was found in, relative to the named one ("" at
  // its top, or when it was named itself); its output goes to the same
  // place under the output directory.
  std::string subdirectory;
  enum class Verdict { convert, skip, fail } verdict = Verdict::convert;
  std::string reason;  // why it is skipped, or failed before converting
  std::optional<uint64_t> size;                  // known from the walk
  host::FormatId format = host::FormatId::none;  // known from the walk
  std::string sha256;  // of a skipped file, with a manifest
  // -r: where the walk found it (a WalkedTree directory, its name there and
  // its identity), so that the file converted is the file walked; -1 for a
  // named input.
  int directory = -1;
  std::string name;
  uint64_t device = 0;
  uint64_t inode = 0;
};

struct Job {
  size_t index = 0;  // its place among the inputs
  std::string input;
  std::string subdirectory;      // as its Input's
  const Input* found = nullptr;  // its Input, for where -r found it
  std::string stem;    // what its output and object directory are named
  std::string output;  // "" = standard output
  // Nothing had the output's name when the run was planned: the job need
  // not look again before it links its output in. Should something take
  // the name meanwhile, the output still replaces it whole.
  bool outputAbsent = false;
  std::string extractDirectory;
  // Results.
  bool skipped = false;  // not converted: `failure` says why
  bool ok = false;
  bool partial = false;  // converted, but without a header or footer
  std::string partialReason;
  std::string failure;
  bool failureSaid = false;  // told once already for an earlier input
  std::vector<std::string> warnings;
  std::unique_ptr<SpoolOutput> held;  // output held for standard output
  // For the manifest.
  std::optional<uint64_t> inputSize;
  std::string inputSha256;  // "" when unknown
  std::vector<Written> outputs;
  std::vector<Written> objects;
  host::FormatId format = host::FormatId::none;
  std::string started, ended;  // ISO 8601 UTC, when a manifest is kept
};

}  // namespace msw::cli
