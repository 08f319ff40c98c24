// --manifest: one JSON line per input as it finishes, in a file that is
// put in place whole at the start and then grows a flushed line at a time,
// so that a run cut short keeps every line it finished.
#pragma once

#include <mutex>
#include <string>

#include "cli/job.h"
#include "cli/options.h"
#include "host/plugin/plugin_loader.h"

namespace msw::cli {

// What every line repeats about the run, so that lines from several runs
// or hosts can be merged and still say how each output was made.
struct RunFacts {
  std::string json;  // "mswconv":{...},"options":{...}
};

// The facts of this run: mswconv's version, the plug-in and container
// library it loaded with their SHA-256, and the options that change the
// output. `date` and `encoding` as resolved.
RunFacts runFacts(const Options& o, const host::ReaderPlugin& plugin,
                  const std::string& date, const std::string& encoding);

// The manifest line of a finished job, without its line end.
std::string manifestLine(const Job& job, const RunFacts& facts);

// The media type of an output in `format`.
const char* formatMediaType(host::Format format);

class Manifest {
 public:
  Manifest() = default;
  ~Manifest();
  Manifest(const Manifest&) = delete;
  Manifest& operator=(const Manifest&) = delete;

  // Replaces `path` with an empty manifest and keeps it open; false with a
  // reason.
  bool open(const std::string& path, std::string* error);
  bool isOpen() const { return fd_ >= 0; }
  // Appends one line in a single write; safe from any thread. False with a
  // reason when it could not be written whole: the part written is taken
  // back (the file cut to where the line began) and no line follows.
  bool write(const std::string& line, std::string* error);

 private:
  std::mutex lock_;
  int fd_ = -1;
  bool stream_ = false;  // a device or FIFO: written in place
  bool failed_ = false;
  std::string path_;
};

}  // namespace msw::cli
