// --bag DIR: the run's outputs and objects as a BagIt bag (RFC 8493), built
// in a staging folder beside DIR and renamed to DIR when whole, so that a
// bag is complete or absent.
#pragma once

#include <string>
#include <vector>

#include "cli/job.h"
#include "cli/options.h"

namespace msw::cli {

// The tag file that holds the run's manifest.
inline constexpr const char* kBagManifestName = "mswconv-manifest.jsonl";

class Bag {
 public:
  Bag() = default;
  ~Bag();
  Bag(const Bag&) = delete;
  Bag& operator=(const Bag&) = delete;

  // Makes the staging folder for `dir` (which must not exist: kExitUsage)
  // and points the options at it: the outputs below its data/, the objects
  // below data/ too, the manifest as its tag file. kExitOk, or the status
  // with the reason.
  int prepare(Options& o, std::string& error);
  bool active() const { return !staging_.empty(); }
  // Where the files are while the bag is built, and where they will be.
  const std::string& staging() const { return staging_; }
  const std::string& target() const { return target_; }

  // Inputs a bag cannot name are refused, with the reason.
  static void refuseNames(std::vector<Input>& inputs);

  // Writes bagit.txt, the payload manifest, bag-info.txt and the tag
  // manifest, then renames the bag into place; false with the reason, and
  // nothing left behind.
  bool complete(const Options& o, const std::string& runId, std::string& error);

 private:
  std::string target_;
  std::string staging_;
  bool done_ = false;
};

}  // namespace msw::cli
