// mswconv: converts Works word-processor documents from the command line.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/bag.h"
#include "cli/console.h"
#include "cli/converter.h"
#include "cli/describe_inputs.h"
#include "cli/input_tree.h"
#include "cli/interrupts.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "cli/output_naming.h"
#include "cli/progress.h"
#include "cli/work_queue.h"
#include "host/plugin/plugin_loader.h"
#include "host/tokens/document_driver.h"
#include "host/writers/writer.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#ifndef MSW_VERSION
// This fallback applies only when the build defines no MSW_VERSION. cli/manifest.cpp carries the
// same one, so change both together, or --version and the manifest would name different versions.
#define MSW_VERSION "0.0.0"
#endif

using namespace msw;
using namespace msw::cli;
namespace fs = std::filesystem;

namespace {

// Beside mswconv in a build tree, in ../lib/mswreader/ when installed.
std::string defaultReaderPath() {
  std::string self = host::executableDirectory();
  std::string beside = host::joinPath(self, host::readerLibraryName());
  // Normal, so that the manifest names the library without "bin/..".
  std::string installed =
      fs::path(host::joinPath(host::joinPath(self, "../lib/mswreader"),
                              host::readerLibraryName()))
          .lexically_normal()
          .string();
  std::error_code ignored;
  if (!std::filesystem::exists(beside, ignored) &&
      std::filesystem::exists(installed, ignored)) {
    return installed;
  }
  return beside;
}

// The manifest and the output directory must not take the place of an
// input, and a tree is not mirrored into itself; false with a reason.
bool checkPlaces(const Options& o, std::string& error) {
  const bool toFile = o.outputGiven && o.output != "-";
  // This local object hides the free function pathKey, which exclusions() below calls.
  PathKeys pathKey;
  const std::string outputKey = toFile ? pathKey(o.output) : "";
  const std::string manifestKey = o.manifest.empty() ? "" : pathKey(o.manifest);
  if (!manifestKey.empty() && manifestKey == outputKey) {
    error = "--manifest " + o.manifest + " is also the output";
    return false;
  }
  // Resolving every input costs a look at each; a batch without a manifest
  // or a tree has nothing to compare them with.
  if (manifestKey.empty() && !o.recursive) return true;
  for (const std::string& input : o.inputs) {
    if (input == "-") continue;
    const std::string key = pathKey(input);
    if (key == manifestKey) {
      error = "--manifest " + o.manifest + " would replace the input " + input;
      return false;
    }
    std::error_code ec;
    // Only the same directory is refused. With -r, "-o docs docs" stops here, while "-o docs/out
    // docs" passes and relies on exclusions() to keep the walk out of docs/out.
    if (o.recursive && key == outputKey && fs::is_directory(input, ec)) {
      error = "-o " + o.output +
              " is the tree to convert: mirror it into "
              "another directory";
      return false;
    }
  }
  return true;
}

// The walk leaves out what this run writes.
WalkExclusions exclusions(const Options& o, const OutputPlan& plan) {
  // Fields stay empty for whatever this run does not write: without --manifest both manifest
  // fields are "", and without an output or object directory the list has no entries.
  WalkExclusions x;
  if (!plan.directory().empty()) {
    x.directoryKeys.push_back(pathKey(plan.directory()));
  }
  if (!o.extractDirectory.empty()) {
    x.directoryKeys.push_back(pathKey(o.extractDirectory));
  }
  if (!o.manifest.empty()) {
    // The key is split so that folder and name can be matched apart: a key of /a/b/run.jsonl gives
    // the folder /a/b and the nameKey of run.jsonl.
    fs::path manifest = pathKey(o.manifest);
    x.manifestDirectoryKey = manifest.parent_path().generic_string();
    x.manifestName = nameKey(manifest.filename().string());
  }
  return x;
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
  if (host::isBinaryFormat(o.format) && o.bag.empty() &&
      (!o.outputGiven || o.output == "-") && isTerminal(stdout)) {
    return usageError(
        o.format == host::Format::raw
            ? "raw token bytes are not written to a terminal (pipe them, for "
              "example into xxd, or use -o)"
        : o.format == host::Format::pdf
            ? "PDF pages are not written to a terminal (use -o FILE or a pipe)"
            : std::string(host::formatName(o.format)) +
                  " packages are not written to a terminal (use -o FILE or a "
                  "pipe)");
  }

  Bag bag;
  if (!o.bag.empty()) {
    // From the moment the staging folder exists, an interrupt removes it.
    handleInterrupts();
    int prepared = bag.prepare(o, error);
    if (prepared == kExitUsage) return usageError(error);
    if (prepared != kExitOk) return failure(error);
  }
  if (!checkPlaces(o, error)) return usageError(error);
  std::vector<Input> inputs;
  OutputPlan plan(o, inputs);
  int planned = plan.makeDirectory(error);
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
  handleInterrupts();

  Manifest manifest;
  if (!o.manifest.empty() && !manifest.open(o.manifest, &error)) {
    return failure(error);
  }
  // The facts hash both libraries: only a manifest needs them.
  RunFacts facts = manifest.isOpen()
                       ? runFacts(o, plugin, date, codePage.name(), argc, argv)
                       : RunFacts{};
  if (bag.active()) {
    facts.rewriteFrom = bag.staging() + "/";
    facts.rewriteTo = bag.target() + "/";
  }
  WalkedTree tree;
  inputs = gatherInputs(o, plugin.containerPath(), exclusions(o, plan), tree);
#ifndef _WIN32
  // For tests that change a tree between its walk and its conversion: the
  // process stops here until it is continued.
  if (o.recursive && std::getenv("MSW_TEST_STOP_AFTER_WALK") != nullptr) {
    std::raise(SIGSTOP);
  }
#endif
  if (bag.active()) Bag::refuseNames(inputs);
  if (o.info) {
    return describeInputs(o, inputs, tree, plugin, codePage, date,
                          std::move(stdinData), stdinError,
                          manifest.isOpen() ? &manifest : nullptr, facts);
  }
  // The look at each input and output is the workers' (WorkQueue).
  plan.begin();

  const size_t total = inputs.size();
  const bool toStdout = total == 0 || plan.toStdout();
  const int workers =
      std::min<int>(o.jobs, static_cast<int>(std::max<size_t>(total, 1)));
  const bool bar =
      !o.quiet && isTerminal(stderr) && !(toStdout && isTerminal(stdout));
  const Progress::Mode progressMode = bar          ? Progress::Mode::bar
                                      : o.progress ? Progress::Mode::log
                                                   : Progress::Mode::off;
  const bool showBar = progressMode != Progress::Mode::off;
  // Sizes are only looked at for the bar.
  const uint64_t stdinBytes = stdinData.size();
  auto sizeOf = [showBar, stdinBytes](const Input& input) -> uint64_t {
    if (!showBar || input.verdict != Input::Verdict::convert) return 0;
    if (input.path == "-") return stdinBytes;
    host::DocumentSource s;
    s.path = input.path;
    return host::sourceSize(s);
  };
  uint64_t totalBytes = 0;
  if (showBar) {
    for (const Input& input : inputs) {
      totalBytes += Progress::weight(sizeOf(input));
    }
  }

  std::optional<InterruptsHeld> interruptsHeld(std::in_place);
  Progress progress(progressMode, total, totalBytes, workers,
                    std::chrono::milliseconds(o.progressIntervalMs));
  Converter converter(o, plugin, codePage, date, std::move(stdinData),
                      std::move(stdinError));
  converter.setTree(&tree);
  // A batch of several jobs at a time has its threads: each package is
  // deflated on its job's own. A single job takes the idle cores.
  converter.setPackageThreads(workers > 1 ? 1 : 0);
  if (!o.manifest.empty() && !o.extractDirectory.empty()) {
    converter.setManifestKey(pathKey(o.manifest));
  }
  WorkQueue queue(o, inputs, plan, converter, progress, workers, toStdout,
                  sizeOf, manifest.isOpen() ? &manifest : nullptr, facts);
  queue.start();
  interruptsHeld.reset();
  queue.finish();
  const size_t failed = queue.failed();
  const size_t tried = total - queue.skipped();
  progress.stop();
  std::fflush(stdout);

  if (!o.quiet) {
    if (failed > 0 && tried > 1) {
      message(std::to_string(failed) + " of " + std::to_string(tried) +
              " files failed");
    }
    if (queue.skipped() > 0) {
      message("skipped " + std::to_string(queue.skipped()) + " of " +
              std::to_string(total) +
              (o.noClobber ? " files: not Works 3.0 or 4.0 documents, links "
                             "or special files, or their outputs exist"
                           : " files: not Works 3.0 or 4.0 documents, or "
                             "links or special files"));
    }
  }
  bool manifestOk = queue.manifestOk();
  if (manifest.isOpen() && manifestOk) {
    RunCounts counts;
    counts.inputs = total;
    counts.failed = failed;
    counts.partial = queue.partial();
    counts.skipped = queue.skipped();
    counts.converted = total - failed - counts.partial - counts.skipped;
    if (!manifest.write(runLine(facts, counts), &error)) {
      message(error);
      manifestOk = false;
    }
  }
  if (bag.active() && manifestOk && !bag.complete(o, facts.runId, error)) {
    message(error);
    return kExitFailed;
  }
  if (failed > 0 || !manifestOk) return kExitFailed;
  return queue.partial() > 0 ? kExitPartial : kExitOk;
}
