#include "cli/describe_inputs.h"

#include "cli/console.h"
#include "cli/held_output.h"
#include "host/archive/file_info.h"
#include "host/tokens/document_driver.h"

namespace msw::cli {

int describeInputs(const Options& o, const host::ReaderPlugin& plugin,
                   const host::CodePage& codePage, const std::string& date,
                   std::vector<uint8_t> stdinData,
                   const std::string& stdinError) {
  host::InfoOptions options;
  options.codePage = &codePage;
  options.date = date;
  host::FillBuffer buffer;
  bool failed = false;
  for (const std::string& input : o.inputs) {
    host::FileInfo info;
    if (input == "-" && !stdinError.empty()) {
      info = host::unreadableInfo(input, stdinError, options);
    } else {
      host::DocumentSource source;
      if (input == "-") {
        source.inMemory = true;
        source.memory = std::move(stdinData);
      } else {
        source.path = input;
      }
      info = host::fileInfo(plugin, plugin.containerPath(), input, source,
                            options, &buffer);
    }
    // Not being a Works document is an answer; not being readable is not.
    if (info.kind == "unreadable") {
      failed = true;
      message(input + ": " + info.reason);
    }
    std::string error;
    if (!writeStdout(info.json + "\n", &error)) return failure(error);
  }
  return failed ? kExitFailed : kExitOk;
}

}  // namespace msw::cli
