// Converting one input: its source, its output, its extracted objects.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/input_tree.h"
#include "cli/job.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "host/model/codepage.h"
#include "host/plugin/plugin_loader.h"
#include "host/tokens/document_driver.h"

namespace msw::cli {

// Reads standard input whole for the container; false with a reason when
// it is not a compound file or cannot be read.
bool readAll(std::FILE* in, std::vector<uint8_t>& data, std::string& error);

class Converter {
 public:
  Converter(const Options& options, const host::ReaderPlugin& plugin,
            const host::CodePage& codePage, std::string date,
            std::vector<uint8_t> stdinData, std::string stdinError)
      : options_(options),
        plugin_(plugin),
        codePage_(codePage),
        date_(std::move(date)),
        stdinData_(std::move(stdinData)),
        stdinError_(std::move(stdinError)) {}

  // Inputs found by -r are opened through the tree the walk held.
  void setTree(WalkedTree* tree) { tree_ = tree; }
  // Extracted objects are refused at the manifest's place.
  void setManifestKey(std::string key) { manifestKey_ = std::move(key); }
  // The threads each package may use (WriterOptions::packageThreads).
  void setPackageThreads(int threads) { packageThreads_ = threads; }

  // Converts one job with the worker's fill buffer; `streamDirectly`: the
  // only job, whose output goes to standard output once it has converted
  // (several are held for the queue to write in order).
  void run(Job& job, bool streamDirectly, Progress& progress, int worker,
           host::FillBuffer& buffer);

 private:
  const Options& options_;
  const host::ReaderPlugin& plugin_;
  const host::CodePage& codePage_;
  std::string date_;
  std::vector<uint8_t> stdinData_;
  std::string stdinError_;
  WalkedTree* tree_ = nullptr;
  std::string manifestKey_;
  int packageThreads_ = 0;
};

}  // namespace msw::cli
