#include "cli/manifest.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "host/output/atomic_file.h"
#include "host/output/sha256.h"
#include "host/writers/json_text.h"

#ifdef _WIN32
#include <io.h>
#define ftruncate _chsize
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

#ifndef MSW_VERSION
#define MSW_VERSION "0.0.0"
#endif

namespace msw::cli {

namespace {

void appendField(std::string& out, const char* name) {
  out += '"';
  out += name;
  out += "\":";
}

void appendStringOrNull(std::string& out, const std::string& text) {
  if (text.empty()) {
    out += "null";
  } else {
    host::appendJsonString(out, text);
  }
}

// A loaded library: its path and the SHA-256 of its file.
void appendLibrary(std::string& out, const std::string& path) {
  std::string hex;
  uint64_t size = 0;
  out += "{\"path\":";
  out += host::jsonPath(path);
  out += ",\"sha256\":";
  if (host::sha256File(path, hex, size, nullptr)) {
    out += '"' + hex + '"';
  } else {
    out += "null";
  }
  out += '}';
}

void appendWritten(std::string& out, const std::vector<Written>& files) {
  out += '[';
  for (size_t i = 0; i < files.size(); ++i) {
    const Written& w = files[i];
    if (i != 0) out += ',';
    out += "{\"path\":";
    out += host::jsonPath(w.path);
    out += ",\"size\":" + std::to_string(w.size);
    out += ",\"sha256\":";
    appendStringOrNull(out, w.sha256);
    out += ",\"mediaType\":";
    host::appendJsonString(out, w.mediaType);
    out += '}';
  }
  out += ']';
}

const char* status(const Job& job) {
  if (job.skipped) return "skipped";
  if (!job.ok) return "failed";
  return job.partial ? "partial" : "converted";
}

}  // namespace

const char* formatMediaType(host::Format format) {
  switch (format) {
    case host::Format::text:
    case host::Format::trace:
      return "text/plain; charset=utf-8";
    case host::Format::html:
      return "text/html; charset=utf-8";
    case host::Format::markdown:
      return "text/markdown; charset=utf-8";
    case host::Format::odt:
      return "application/vnd.oasis.opendocument.text";
    case host::Format::docx:
      return "application/"
             "vnd.openxmlformats-officedocument.wordprocessingml.document";
    case host::Format::json:
      return "application/json";
    case host::Format::raw:
      break;
  }
  return "application/octet-stream";
}

RunFacts runFacts(const Options& o, const host::ReaderPlugin& plugin,
                  const std::string& date, const std::string& encoding) {
  std::string out;
  appendField(out, "mswconv");
  out += "{\"version\":\"" MSW_VERSION "\",\"reader\":";
  appendLibrary(out, plugin.path());
  out += ",\"container\":";
  appendLibrary(out, plugin.containerPath());
  out += "},";
  appendField(out, "options");
  out += "{\"format\":";
  host::appendJsonString(out, host::formatName(o.format));
  out += ",\"date\":";
  host::appendJsonString(out, date);
  out += ",\"encoding\":";
  host::appendJsonString(out, encoding);
  out += ",\"headers\":";
  out += o.headers ? "true" : "false";
  out += ",\"stream\":";
  out += o.stream == host::StreamKind::header   ? "\"header\""
         : o.stream == host::StreamKind::footer ? "\"footer\""
                                                : "\"main\"";
  out += ",\"salvage\":";
  out += o.salvage ? "true" : "false";
  out += '}';
  return {out};
}

std::string manifestLine(const Job& job, const RunFacts& facts) {
  std::string out = "{\"schema\":\"mswreader.manifest\",\"schemaVersion\":1";
  out += ",\"index\":" + std::to_string(job.index);
  out += ",\"input\":{\"path\":";
  out += host::jsonPath(job.input);
  out += ",\"size\":";
  out += job.inputSize ? std::to_string(*job.inputSize) : "null";
  out += ",\"sha256\":";
  appendStringOrNull(out, job.inputSha256);
  out += "},\"status\":\"";
  out += status(job);
  out += "\",\"reason\":";
  if (job.skipped || !job.ok) {
    host::appendJsonString(out, job.failure);
  } else if (job.partial) {
    host::appendJsonString(out, job.partialReason);
  } else {
    out += "null";
  }
  out += ",\"warnings\":[";
  for (size_t i = 0; i < job.warnings.size(); ++i) {
    if (i != 0) out += ',';
    host::appendJsonString(out, job.warnings[i]);
  }
  out += "],\"outputs\":";
  appendWritten(out, job.outputs);
  out += ",\"objects\":";
  appendWritten(out, job.objects);
  out += ',';
  out += facts.json;
  out += '}';
  return out;
}

Manifest::~Manifest() {
  if (fd_ >= 0) ::close(fd_);
}

bool Manifest::open(const std::string& path, std::string* error) {
  path_ = path;
#ifndef _WIN32
  // A device or FIFO is written in place, as a stream of lines; only a
  // regular file is replaced.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
      !S_ISDIR(info.st_mode)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
      if (error != nullptr) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
      }
      return false;
    }
    stream_ = true;
    return true;
  }
#endif
  // In place whole, empty, before any line: a reader never sees the old
  // manifest's lines mixed with this run's.
  host::AtomicFile file;
  if (!file.open(path, error) || !file.commit(error)) return false;
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_BINARY | O_CLOEXEC);
  if (fd_ < 0) {
    if (error != nullptr) {
      *error = "cannot open " + path + ": " + std::strerror(errno);
    }
    return false;
  }
  return true;
}

bool Manifest::write(const std::string& line, std::string* error) {
  std::string bytes = line + "\n";
  std::lock_guard<std::mutex> lock(lock_);
  if (failed_) {
    if (error != nullptr) *error = "cannot write " + path_;
    return false;
  }
  // Where this line starts, so that a line cut short can be taken back.
  const auto start = stream_ ? -1 : ::lseek(fd_, 0, SEEK_END);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    unsigned chunk =
        left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
    auto n = ::write(fd_, p, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      // Every line in it stays whole, and none follows the one that failed.
      failed_ = true;
      bool takenBack = start >= 0 && ::ftruncate(fd_, start) == 0;
      if (error != nullptr) {
        *error = "cannot write " + path_ + ": " + std::strerror(code);
        if (!takenBack && left != bytes.size()) {
          *error += " (its last line is cut short)";
        }
      }
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace msw::cli
