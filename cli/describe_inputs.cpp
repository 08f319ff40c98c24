#include "cli/describe_inputs.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include "cli/console.h"
#include "cli/held_output.h"
#include "host/archive/file_info.h"
#include "host/tokens/document_driver.h"

namespace msw::cli {

int describeInputs(const Options& o, const std::vector<Input>& inputs,
                   WalkedTree& tree, const host::ReaderPlugin& plugin,
                   const host::CodePage& codePage, const std::string& date,
                   std::vector<uint8_t> stdinData,
                   const std::string& stdinError, Manifest* manifest,
                   const RunFacts& facts) {
  (void)o;
  host::InfoOptions options;
  options.codePage = &codePage;
  options.date = date;
  host::FillBuffer buffer;
  bool failed = false;
  bool manifestOk = true;
  RunCounts counts;
  counts.inputs = inputs.size();
  for (size_t index = 0; index < inputs.size(); ++index) {
    const Input& in = inputs[index];
    const std::string& input = in.path;
    Job job;
    job.index = index;
    job.input = input;
    if (manifest != nullptr) job.started = utcTimestamp();
    host::FileInfo info;
    if (input == "-" && !stdinError.empty()) {
      info = host::unreadableInfo(input, stdinError, options);
    } else if (in.verdict == Input::Verdict::fail) {
      info = host::unreadableInfo(input, in.reason, options);
    } else if (in.verdict == Input::Verdict::skip && !in.size) {
      // A link or special file the walk does not follow or read.
      info = host::unreadableInfo(input, in.reason, options, "not-regular");
    } else {
      host::DocumentSource source;
      std::string error;
      int fd = -1;
      if (input == "-") {
        source.inMemory = true;
        source.memory = std::move(stdinData);
      } else if (in.directory >= 0) {
        fd = tree.openFile(in.directory, in.name, in.device, in.inode, error);
        source.path = fd >= 0 ? descriptorPath(fd) : std::string();
      } else {
        source.path = input;
      }
      info = fd < 0 && !error.empty()
                 ? host::unreadableInfo(input, error, options)
                 : host::fileInfo(plugin, plugin.containerPath(), input, source,
                                  options, &buffer);
#ifndef _WIN32
      if (fd >= 0) ::close(fd);
#endif
    }
    // Not being a Works document is an answer; not being readable is not.
    if (info.kind == "unreadable") {
      failed = true;
      message(input + ": " + info.reason);
    }
    std::string error;
    if (!writeStdout(info.json + "\n", &error)) return failure(error);
    if (manifest == nullptr) continue;
    job.ended = utcTimestamp();
    job.format = info.format;
    job.inputSize = info.size;
    job.inputSha256 = info.sha256;
    job.failure = info.reason;
    if (info.kind == "unreadable") {
      ++counts.failed;
    } else if (info.kind == "not-regular") {
      job.skipped = true;
      ++counts.skipped;
    } else {
      job.ok = true;
      ++counts.identified;
    }
    job.warnings = {};
    if (manifestOk && !manifest->write(manifestLine(job, facts), &error)) {
      message(error);
      manifestOk = false;
    }
  }
  if (manifest != nullptr && manifestOk) {
    std::string error;
    if (!manifest->write(runLine(facts, counts), &error)) {
      message(error);
      manifestOk = false;
    }
  }
  return failed || !manifestOk ? kExitFailed : kExitOk;
}

}  // namespace msw::cli
