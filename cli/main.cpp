// mswconv: converts Works word-processor documents from the command line.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/converter.h"
#include "cli/describe_inputs.h"
#include "cli/interrupts.h"
#include "cli/options.h"
#include "cli/output_naming.h"
#include "cli/progress.h"
#include "cli/work_queue.h"
#include "host/document_driver.h"
#include "host/plugin_loader.h"
#include "host/renderer.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#ifndef MSW_VERSION
#define MSW_VERSION "0.0.0"
#endif

using namespace msw;
using namespace msw::cli;

namespace {

// Beside mswconv in a build tree, in ../lib/mswreader/ when installed.
std::string defaultReaderPath() {
  std::string self = host::executableDirectory();
  std::string beside = host::joinPath(self, host::readerLibraryName());
  std::string installed = host::joinPath(
      host::joinPath(self, "../lib/mswreader"), host::readerLibraryName());
  std::error_code ignored;
  if (!std::filesystem::exists(beside, ignored) &&
      std::filesystem::exists(installed, ignored)) {
    return installed;
  }
  return beside;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!parseOptions(argc, argv, o, error)) return usageError(error);
  if (o.help) {
    std::fputs(usageText().c_str(), stdout);
    return kExitOk;
  }
  if (o.version) {
    std::printf("mswconv %s\n", MSW_VERSION);
    return kExitOk;
  }

  std::string date;
  if (!host::conversionDate(o.date, date, &error)) return usageError(error);
  host::CodePage codePage = host::CodePage::windows1252();
  if (!o.encoding.empty() && !codePage.build(o.encoding, &error)) {
    return usageError("--encoding: " + error);
  }

  // Token bytes carry the document's text verbatim, escape sequences and
  // all, and packages are ZIP archives: they are for a pipe or a file, not
  // for the user's terminal.
  if (host::isBinaryFormat(o.format) && (!o.outputGiven || o.output == "-") &&
      isTerminal(stdout)) {
    return usageError(
        o.format == host::Format::raw
            ? "raw token bytes are not written to a terminal (pipe them, for "
              "example into xxd, or use -o)"
            : std::string(host::formatName(o.format)) +
                  " packages are not written to a terminal (use -o FILE or a "
                  "pipe)");
  }

  OutputPlan plan(o);
  int planned = plan.prepare(error);
  if (planned == kExitUsage) return usageError(error);
  if (planned != kExitOk) return failure(error);

  host::ReaderPlugin plugin;
  std::string readerPath =
      o.readerPath.empty() ? defaultReaderPath() : o.readerPath;
  if (!plugin.load(readerPath, &error)) {
    return failure("cannot load the reader plug-in: " + error);
  }
  // Loaded once here; every document's context shares it.
  if (!plugin.loadContainer(&error)) {
    return failure("cannot load the container library: " + error);
  }

#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::vector<uint8_t> stdinData;
  std::string stdinError;
  for (const std::string& input : o.inputs) {
    if (input == "-" && !readAll(stdin, stdinData, stdinError)) {
      std::vector<uint8_t>().swap(stdinData);
    }
  }
  if (o.info) {
    return describeInputs(o, plugin, codePage, date, std::move(stdinData),
                          stdinError);
  }
  handleInterrupts();

  const size_t total = o.inputs.size();
  const bool toStdout = total == 0 || plan.toStdout();
  const int workers =
      std::min<int>(o.jobs, static_cast<int>(std::max<size_t>(total, 1)));
  const bool showBar =
      !o.quiet && isTerminal(stderr) && !(toStdout && isTerminal(stdout));
  // Sizes are only looked at for the bar.
  const uint64_t stdinBytes = stdinData.size();
  auto sizeOf = [showBar, stdinBytes](const std::string& input) -> uint64_t {
    if (!showBar) return 0;
    if (input == "-") return stdinBytes;
    host::DocumentSource s;
    s.path = input;
    return host::sourceSize(s);
  };
  uint64_t totalBytes = 0;
  if (showBar) {
    for (const std::string& input : o.inputs) {
      totalBytes += Progress::weight(sizeOf(input));
    }
  }

  std::optional<InterruptsHeld> interruptsHeld(std::in_place);
  Progress progress(showBar, total, totalBytes, workers);
  Converter converter(o, plugin, codePage, date, std::move(stdinData),
                      std::move(stdinError));
  WorkQueue queue(o, plan, converter, progress, workers, toStdout, sizeOf);
  queue.start();
  interruptsHeld.reset();
  queue.finish();
  const size_t failed = queue.failed();
  progress.stop();
  std::fflush(stdout);

  if (failed > 0 && total > 1 && !o.quiet) {
    message(std::to_string(failed) + " of " + std::to_string(total) +
            " files failed");
  }
  if (failed > 0) return kExitFailed;
  return queue.partial() > 0 ? kExitPartial : kExitOk;
}
