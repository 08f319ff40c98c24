#include "cli/converter.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "cli/manifest.h"
#include "host/archive/container_look.h"
#include "host/archive/conversion.h"
#include "host/archive/probe.h"
#include "host/output/atomic_file.h"
#include "host/output/sha256.h"
#include "host/writers/writer.h"

namespace msw::cli {

namespace fs = std::filesystem;

namespace {

// Standard input is held whole, as the container reads it; no compound
// file of this kind is larger than 4 GiB, so reading stops there.
constexpr uint64_t kMaxInputBytes = 0xFFFFFFFFu;
constexpr const char* kOutputExists = "output exists";
constexpr uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0,
                                           0xA1, 0xB1, 0x1A, 0xE1};

// What a job needs to know of its input and output before it starts, from
// one look at each: a batch pays for every look once per document.
struct Looked {
  bool inputExists = false;
  bool inputIsDirectory = false;
  std::optional<uint64_t> inputBytes;
  bool outputExists = false;
  bool sameFile = false;  // the output is the input under another name
};

Looked look(const std::string& input, const std::string& output) {
  Looked l;
  if (input == "-") return l;
#ifdef _WIN32
  std::error_code ec;
  const fs::file_status status = fs::status(input, ec);
  l.inputExists = !ec && fs::exists(status);
  l.inputIsDirectory = l.inputExists && fs::is_directory(status);
  if (!output.empty()) {
    l.sameFile = fs::equivalent(input, output, ec);
    l.outputExists = fs::exists(output, ec);
  }
#else
  struct stat in {};
  if (::stat(input.c_str(), &in) != 0) return l;
  l.inputExists = true;
  l.inputIsDirectory = S_ISDIR(in.st_mode);
  if (S_ISREG(in.st_mode)) l.inputBytes = static_cast<uint64_t>(in.st_size);
  struct stat out {};
  if (!output.empty() && ::stat(output.c_str(), &out) == 0) {
    l.outputExists = true;
    l.sameFile = in.st_dev == out.st_dev && in.st_ino == out.st_ino;
  }
#endif
  return l;
}

}  // namespace

// The first eight bytes say whether this is a compound file at all, so an
// endless or foreign stream is refused before more of it is read. Fewer
// than eight are left to the probe, which says what is wrong with them.
bool readAll(std::FILE* in, std::vector<uint8_t>& data, std::string& error) {
  uint8_t chunk[65536];
  size_t first = std::fread(chunk, 1, sizeof kCompoundSignature, in);
  if (first == sizeof kCompoundSignature &&
      std::memcmp(chunk, kCompoundSignature, first) != 0) {
    error = "not a compound file (a Works document is an OLE compound file)";
    return false;
  }
  data.assign(chunk, chunk + first);
  if (first < sizeof kCompoundSignature) {
    if (std::ferror(in) == 0) return true;
    error = "cannot read standard input";
    return false;
  }
  for (;;) {
    size_t n = std::fread(chunk, 1, sizeof chunk, in);
    if (n > kMaxInputBytes - data.size()) {
      error = "standard input is larger than the 4 GiB a document can be";
      return false;
    }
    data.insert(data.end(), chunk, chunk + n);
    if (n < sizeof chunk) {
      if (std::ferror(in) == 0) return true;
      error = "cannot read standard input";
      return false;
    }
  }
}

void Converter::run(Job& job, bool streamDirectly, Progress& progress,
                    int worker, host::FillBuffer& buffer) {
  // Names aside, a hard link or the like still points at the document.
  const Looked looked =
      look(job.input, job.outputAbsent ? std::string() : job.output);
  if (looked.sameFile) {
    job.failure = "the output would overwrite the document itself";
    return;
  }
  if (options_.noClobber && looked.outputExists) {
    job.skipped = true;
    job.failure = kOutputExists;
    return;
  }
  const bool describe = !options_.manifest.empty();
  host::DocumentSource source;
  if (job.input == "-") {
    if (!stdinError_.empty()) {
      job.failure = stdinError_;
      return;
    }
    // Only one input may be standard input.
    source.inMemory = true;
    source.memory = std::move(stdinData_);
    if (describe) {
      job.inputSize = source.memory.size();
      job.inputSha256 = host::sha256Hex(source.memory);
    }
  } else {
    if (!looked.inputExists) {
      job.failure = "no such file";
      return;
    }
    if (looked.inputIsDirectory) {
      job.failure = "is a directory";
      return;
    }
    source.path = job.input;
    // What was read, as near to the conversion as can be; a file that
    // cannot be read is left to the conversion to report.
    uint64_t size = 0;
    if (describe &&
        host::sha256File(job.input, job.inputSha256, size, nullptr)) {
      job.inputSize = size;
    }
  }

  // The registry's name for what is converted, unless the walk found it.
  if (describe && job.format == host::FormatId::none) {
    job.format = host::identifyDocument(plugin_.containerPath(), source).format;
  }

  host::WriterOptions ro;
  ro.codePage = &codePage_;
  ro.date = date_;
  ro.headers = options_.headers;
  ro.rawStream = options_.stream;
  ro.title = job.input == "-" ? "standard input"
                              : fs::path(job.input).filename().string();
  ro.sourceName =
      job.input == "-" ? "" : fs::path(job.input).filename().string();
  ro.liveDateFields = options_.liveDateFields;
  if (options_.format == host::Format::odt ||
      options_.format == host::Format::docx ||
      options_.format == host::Format::json) {
    ro.savedDate = host::savedDate(plugin_, source);
  }
  ro.outputDirectory =
      job.output.empty() ? "" : fs::path(job.output).parent_path().string();

  // Found below a walked directory: its place in the mirrored tree.
  if (!job.output.empty() && !job.subdirectory.empty()) {
    std::error_code ec;
    fs::create_directories(fs::path(job.output).parent_path(), ec);
    if (ec) {
      job.failure =
          "cannot create the directory for " + job.output + ": " + ec.message();
      return;
    }
  }

  host::AtomicFile file;
  StdoutOutput stdoutOutput;
  auto spool = std::make_unique<SpoolOutput>();
  std::optional<FileOutput> fileOutput;
  host::Output* out = spool.get();
  if (!job.output.empty()) {
    std::string error;
    if (!file.open(job.output, &error, looked.outputExists)) {
      job.failure = error;
      return;
    }
    fileOutput.emplace(file);
    out = &*fileOutput;
  } else if (streamDirectly) {
    out = &stdoutOutput;
  } else if (!spool->open(&job.failure)) {
    return;
  }

  const bool spooled = out == spool.get();
  std::optional<HashedOutput> hashed;
  if (describe) out = &hashed.emplace(*out);

  auto writer = host::makeWriter(options_.format, ro, *out);
  host::DriverOptions d = host::driverOptionsFor(options_.format, ro);
  d.salvage = options_.salvage;
  d.sourceBytes = looked.inputBytes;
  ObjectStash objects(describe);
  if (!job.extractDirectory.empty()) {
    d.readObjects = true;
    d.extractDirectory = job.extractDirectory;
    d.saveObject = [&objects](const std::string& path,
                              std::span<const uint8_t> data,
                              std::string* error) {
      return objects.save(path, data, error);
    };
  }
  d.progress = [&progress, worker](int p) { progress.percent(worker, p); };
  host::DriverResult result =
      host::convertDocument(plugin_, source, *writer, d, buffer);
  writer->flush();
  job.warnings.insert(job.warnings.end(), result.warnings.begin(),
                      result.warnings.end());
  if (result.ok()) {
    for (std::string& warning : writer->warnings()) {
      job.warnings.push_back(std::move(warning));
    }
  }
  if (!result.ok()) {
    job.failure = result.message;
    return;
  }
  if (!writer->outputOk() || (spooled && !spool->finish())) {
    if (!writer->failure().empty()) {
      job.failure = writer->failure();
    } else if (!job.output.empty()) {
      job.failure =
          file.error().empty() ? "cannot write " + job.output : file.error();
    } else {
      job.failure = streamDirectly ? stdoutOutput.error : spool->error();
    }
    if (job.failure.empty()) job.failure = "cannot write the output";
    return;
  }
  auto keepExisting = [&job] {
    job.skipped = true;
    job.failure = kOutputExists;
    job.warnings.clear();
    job.inputSize.reset();
    job.inputSha256.clear();
  };
  if (options_.noClobber && objects.anyExists()) {
    keepExisting();
    return;
  }
  // Objects go in before the output that may link to them, and come out
  // again when the output cannot be put in place.
  if (!objects.commit(job.extractDirectory, &job.failure)) return;
  if (!job.output.empty()) {
    std::string error;
    bool existed = false;
    const bool placed = options_.noClobber
                            ? file.commitIfAbsent(&error, &existed)
                            : file.commit(&error);
    if (!placed) {
      objects.undo();
      if (existed) {
        keepExisting();
      } else {
        job.failure = error;
      }
      return;
    }
  } else if (!streamDirectly) {
    job.held = std::move(spool);
  }
  job.ok = true;
  job.partial = result.partial;
  job.partialReason = result.partialReason;
  job.objects = objects.objects();
  Written written{job.output.empty() ? "-" : job.output, 0, "",
                  formatMediaType(options_.format)};
  if (hashed) {
    written.size = hashed->size();
    written.sha256 = hashed->sha256();
  }
  job.outputs.push_back(std::move(written));
}

}  // namespace msw::cli
