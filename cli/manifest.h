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
  std::string run;      // "run":"urn:uuid:..."
  std::string context;  // "commandLine":[...],"host":...
  std::string json;     // "mswconv":{...},"options":{...}
  std::string start;    // when the run started, ISO 8601 UTC
  std::string runId;    // urn:uuid:...
  // --info: each input's event is a format identification, not a migration.
  bool identification = false;
  // Paths written below `rewriteFrom` are recorded below `rewriteTo`, where
  // they will be (a bag's staging folder and the bag).
  std::string rewriteFrom, rewriteTo;
};

// The facts of this run: a fresh run identifier, the command line as
// given, the host's name, mswconv's version, the plug-in and container
// library it loaded with their SHA-256, and the options that change the
// output. `date` and `encoding` as resolved.
RunFacts runFacts(const Options& o, const host::ReaderPlugin& plugin,
                  const std::string& date, const std::string& encoding,
                  int argc, char** argv);

// Now, as ISO 8601 in UTC to the millisecond: 2024-03-05T10:20:30.456Z.
std::string utcTimestamp();

// A version 4 UUID from the system's random source, as urn:uuid:...
std::string newRunIdentifier();

// The manifest line of a finished job, without its line end.
std::string manifestLine(const Job& job, const RunFacts& facts);

// How many inputs ended in each status.
struct RunCounts {
  size_t inputs = 0;
  size_t converted = 0, partial = 0, failed = 0, skipped = 0, identified = 0;
};

// The last line of a run that was not cut short: its start, end and counts.
std::string runLine(const RunFacts& facts, const RunCounts& counts);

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
