// --info: what each input is and holds, converting nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/input_tree.h"
#include "cli/job.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "host/model/codepage.h"
#include "host/plugin/plugin_loader.h"

namespace msw::cli {

// One JSON line per input, in input order, each written whole as soon as it
// is known, and its manifest line when `manifest` is not null; the exit
// status. With -r the inputs are what the walk found: links and special
// files get a line saying so, unread; the files are read where the walk
// found them (`tree`), through the directories it walked and no link.
int describeInputs(const Options& o, const std::vector<Input>& inputs,
                   WalkedTree& tree, const host::ReaderPlugin& plugin,
                   const host::CodePage& codePage, const std::string& date,
                   std::vector<uint8_t> stdinData,
                   const std::string& stdinError, Manifest* manifest,
                   const RunFacts& facts);

}  // namespace msw::cli
