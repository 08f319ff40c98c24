// The inputs of a run: the files as named and, with -r, the files found
// under each named directory.
#pragma once

#include <string>
#include <vector>

#include "cli/job.h"
#include "cli/options.h"

namespace msw::cli {

// What a walk leaves out: the directories mswconv writes into, and the
// manifest.
struct WalkExclusions {
  std::vector<std::string> directoryKeys;  // pathKey of each
  std::string manifestDirectoryKey;        // pathKey of the manifest's folder
  std::string manifestName;
};

// Lists the inputs. Without -r they are the named ones, in order. With -r
// each named directory is walked in name order without following symbolic
// links, and every file in it becomes an input: Works 3.0 and 4.0
// documents (by their content) to convert, the rest to skip with the
// reason; a directory that cannot be read is an input that failed.
std::vector<Input> gatherInputs(const Options& o,
                                const std::string& containerPath,
                                const WalkExclusions& exclusions);

}  // namespace msw::cli
