// --info: what each input is and holds, converting nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "host/model/codepage.h"
#include "host/plugin/plugin_loader.h"

namespace msw::cli {

// One JSON line per input, in input order, each written whole as soon as it
// is known; the exit status.
int describeInputs(const Options& o, const host::ReaderPlugin& plugin,
                   const host::CodePage& codePage, const std::string& date,
                   std::vector<uint8_t> stdinData,
                   const std::string& stdinError);

}  // namespace msw::cli
