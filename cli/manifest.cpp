// rand_s, the system's random source on Windows, is declared only on
// request, before any header has brought in stdlib.h.
#ifdef _WIN32
#define _CRT_RAND_S
#endif
#include "cli/manifest.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "host/archive/format_record.h"
#include "host/output/atomic_file.h"
#include "host/output/sha256.h"
#include "host/writers/json_text.h"

#ifdef _WIN32
#include <io.h>
#define ftruncate _chsize
#include <stdlib.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/random.h>
#endif

#ifndef O_BINARY
// Zero where the platform has no such flag, so that it drops out of the flags passed to open().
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

// The name is not escaped, so pass only plain literals that need no escaping in JSON.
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
  // A library that cannot be hashed gets null here and does not stop the run.
  if (host::sha256File(path, hex, size, nullptr)) {
    out += '"' + hex + '"';
  } else {
    out += "null";
  }
  out += '}';
}

void appendWritten(std::string& out, const std::vector<Written>& files,
                   const RunFacts& facts) {
  out += '[';
  for (size_t i = 0; i < files.size(); ++i) {
    const Written& w = files[i];
    if (i != 0) out += ',';
    out += "{\"path\":";
    if (!facts.rewriteFrom.empty() &&
        w.path.compare(0, facts.rewriteFrom.size(), facts.rewriteFrom) == 0) {
      out += host::jsonPath(facts.rewriteTo +
                            w.path.substr(facts.rewriteFrom.size()));
    } else {
      out += host::jsonPath(w.path);
    }
    out += ",\"size\":" + std::to_string(w.size);
    out += ",\"sha256\":";
    appendStringOrNull(out, w.sha256);
    out += ",\"mediaType\":";
    host::appendJsonString(out, w.mediaType);
    out += '}';
  }
  out += ']';
}

const char* status(const Job& job, const RunFacts& facts) {
  if (job.skipped) return "skipped";
  if (!job.ok) return "failed";
  if (facts.identification) return "identified";
  return job.partial ? "partial" : "converted";
}

// Bytes for the run identifier from the system's random source; the
// clock would make runs started together share one.
bool randomBytes(uint8_t* out, size_t size) {
#if defined(__linux__)
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
#elif defined(_WIN32)
  for (size_t i = 0; i < size; i += 4) {
    unsigned int word = 0;
    if (rand_s(&word) != 0) return false;
    for (size_t k = 0; k < 4 && i + k < size; ++k) {
      out[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
  }
  return true;
#else
  std::random_device device;
  for (size_t i = 0; i < size; ++i) {
    out[i] = static_cast<uint8_t>(device());
  }
  return true;
#endif
}

std::string hostName() {
#ifdef _WIN32
  const char* name = std::getenv("COMPUTERNAME");
  return name == nullptr ? "" : name;
#else
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
#endif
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
      // raw leaves the switch for the general type below, which also serves a value outside the
      // enumeration.
      break;
  }
  return "application/octet-stream";
}

std::string utcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      now.time_since_epoch())
                      .count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

std::string newRunIdentifier() {
  uint8_t b[16] = {};
  if (!randomBytes(b, sizeof b)) {
    // No random source answered: the clock and the process, which still
    // tell this run from others on the host.
    std::seed_seq seed{
        static_cast<unsigned>(
            std::chrono::system_clock::now().time_since_epoch().count()),
        static_cast<unsigned>(
            std::chrono::steady_clock::now().time_since_epoch().count())};
    std::mt19937 engine(seed);
    for (uint8_t& byte : b) byte = static_cast<uint8_t>(engine());
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char* digits = "0123456789abcdef";
  std::string out = "urn:uuid:";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

RunFacts runFacts(const Options& o, const host::ReaderPlugin& plugin,
                  const std::string& date, const std::string& encoding,
                  int argc, char** argv) {
  RunFacts facts;
  facts.identification = o.info;
  facts.start = utcTimestamp();
  facts.runId = newRunIdentifier();
  facts.run = "\"run\":\"" + facts.runId + "\"";
  facts.context = "\"commandLine\":[";
  for (int i = 0; i < argc; ++i) {
    if (i != 0) facts.context += ',';
    facts.context += host::jsonPath(argv[i]);
  }
  facts.context += "],\"host\":";
  appendStringOrNull(facts.context, hostName());
  std::string out;
  appendField(out, "mswconv");
  out += "{\"name\":\"mswconv\",\"version\":\"" MSW_VERSION "\",\"reader\":";
  appendLibrary(out, plugin.path());
  out += ",\"container\":";
  appendLibrary(out, plugin.containerPath());
  out += "},";
  appendField(out, "options");
  out += "{\"format\":";
  host::appendJsonString(out, host::formatName(o.format));
  out += ",\"date\":";
  host::appendJsonString(out, date);
  out += ",\"dateFields\":";
  out += o.liveDateFields ? "\"live\"" : "\"fixed\"";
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
  out += ",\"noClobber\":";
  out += o.noClobber ? "true" : "false";
  out += '}';
  facts.json = std::move(out);
  return facts;
}

std::string manifestLine(const Job& job, const RunFacts& facts) {
  std::string out =
      "{\"schema\":\"mswreader.manifest\",\"schemaVersion\":2,"
      "\"record\":\"input\",";
  out += facts.run;
  out += ",\"index\":" + std::to_string(job.index);
  out += ",\"input\":{\"path\":";
  out += host::jsonPath(job.input);
  out += ",\"size\":";
  out += job.inputSize ? std::to_string(*job.inputSize) : "null";
  out += ",\"sha256\":";
  appendStringOrNull(out, job.inputSha256);
  out += "},\"format\":";
  out += host::formatRecordJson(job.format);
  const char* outcome = status(job, facts);
  out += ",\"status\":\"";
  out += outcome;
  out += "\",\"reason\":";
  if (job.skipped || !job.ok) {
    host::appendJsonString(out, job.failure);
  } else if (facts.identification) {
    // What the file is when it is not a Works document.
    appendStringOrNull(out, job.failure);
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
  appendWritten(out, job.outputs, facts);
  out += ",\"objects\":";
  appendWritten(out, job.objects, facts);
  // One PREMIS event for what was done to the input, and one for the
  // digests this line holds when any were made.
  const std::string times =
      "\"start\":\"" + job.started + "\",\"end\":\"" + job.ended + "\"";
  out += ",\"events\":[{\"type\":";
  out += facts.identification ? "\"format identification\"" : "\"migration\"";
  out += "," + times + ",\"outcome\":\"" + outcome + "\"}";
  if (!job.inputSha256.empty()) {
    out += ",{\"type\":\"message digest calculation\"," + times +
           ",\"outcome\":\"success\"}";
  }
  out += "],";
  out += facts.context;
  out += ',';
  out += facts.json;
  out += '}';
  return out;
}

std::string runLine(const RunFacts& facts, const RunCounts& counts) {
  std::string out =
      "{\"schema\":\"mswreader.manifest\",\"schemaVersion\":2,"
      "\"record\":\"run\",";
  out += facts.run;
  out += ",\"start\":\"" + facts.start + "\",\"end\":\"" + utcTimestamp() +
         "\",\"inputs\":" + std::to_string(counts.inputs) + ",\"counts\":{";
  if (facts.identification) {
    out += "\"identified\":" + std::to_string(counts.identified);
  } else {
    out += "\"converted\":" + std::to_string(counts.converted) +
           ",\"partial\":" + std::to_string(counts.partial);
  }
  out += ",\"failed\":" + std::to_string(counts.failed) +
         ",\"skipped\":" + std::to_string(counts.skipped) + "},";
  out += facts.context;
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
