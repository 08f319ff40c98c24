#include "cli/converter.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli/input_tree.h"
#include "cli/manifest.h"
#include "cli/output_naming.h"
#include "host/archive/container_look.h"
#include "host/archive/conversion.h"
#include "host/archive/probe.h"
#include "host/output/atomic_file.h"
#include "host/output/sha256.h"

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

// `opened`: the input's own handle, when the walk found it.
Looked look(const std::string& input, const std::string& output, int opened) {
  Looked l;
  if (input == "-") return l;
#ifdef _WIN32
  (void)opened;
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
  if (opened >= 0 ? ::fstat(opened, &in) != 0
                  : ::stat(input.c_str(), &in) != 0) {
    return l;
  }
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

// `directory` and whatever is missing above it. Mostly it is there already
// (made for the document before), or just its parent is: the nearest
// directory that exists is looked for from the bottom, so a deep tree costs
// a look or two per level rather than one per level above it.
void makeDirectories(const std::string& directory, std::error_code& ec) {
  ec.clear();
  if (fs::is_directory(directory, ec)) return;
  ec.clear();
#ifdef _WIN32
  fs::create_directories(directory, ec);
#else
  std::string path = directory;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Where each level's name ends, the last the whole path.
  std::vector<size_t> ends;
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end == path.size() || (path[end] == '/' && path[end - 1] != '/')) {
      ends.push_back(end);
    }
  }
  auto isDirectory = [&path](size_t end) {
    const char kept = path[end];
    path[end] = '\0';
    struct stat info {};
    const bool is = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    path[end] = kept;
    return is;
  };
  size_t level = ends.size();
  while (level > 0 && !isDirectory(ends[level - 1])) --level;
  for (; level < ends.size(); ++level) {
    const size_t end = ends[level];
    const char kept = path[end];
    path[end] = '\0';
    const bool made = ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
    const int code = errno;
    path[end] = kept;
    if (!made) {
      ec.assign(code, std::generic_category());
      return;
    }
  }
  if (!fs::is_directory(directory, ec) && !ec) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
#endif
}

// The handle of an input found by the walk, closed when the job is done.
class InputHandle {
 public:
  InputHandle() = default;
  ~InputHandle() {
#ifndef _WIN32
    if (fd >= 0) ::close(fd);
#endif
  }
  InputHandle(const InputHandle&) = delete;
  InputHandle& operator=(const InputHandle&) = delete;
  int fd = -1;
};

}  // namespace

// The first eight bytes say whether this is a compound file at all, so an
// endless or foreign stream is refused before more of it is read. Fewer
// than eight are left to the probe, which says what is wrong with them.
bool readAll(std::FILE* in, std::vector<uint8_t>& data, std::string& error) {
  uint8_t chunk[65536];
  size_t first = std::fread(chunk, 1, sizeof kCompoundSignature, in);
  if (first == sizeof kCompoundSignature &&
      std::memcmp(chunk, kCompoundSignature, first) != 0) {
    error = host::kNotCompoundReason;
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
  // Found by -r: opened where the walk found it, through the directories it
  // walked and no link, so that what is converted is what was walked.
  InputHandle handle;
  if (tree_ != nullptr && job.found != nullptr && job.found->directory >= 0) {
    const Input& found = *job.found;
    std::string error;
    handle.fd = tree_->openFile(found.directory, found.name, found.device,
                                found.inode, error);
    if (handle.fd < 0) {
      job.failure = error;
      return;
    }
  }
  // Names aside, a hard link or the like still points at the document.
  const Looked looked =
      look(job.input, job.outputAbsent ? std::string() : job.output, handle.fd);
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
    source.path = handle.fd >= 0 ? descriptorPath(handle.fd) : job.input;
    // What was read, as near to the conversion as can be; a file that
    // cannot be read is left to the conversion to report.
    uint64_t size = 0;
    if (describe &&
        host::sha256File(source.path, job.inputSha256, size, nullptr)) {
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
  ro.packageThreads = packageThreads_;
  ro.outputDirectory =
      job.output.empty() ? "" : fs::path(job.output).parent_path().string();

  // Found below a walked directory: its place in the mirrored tree.
  if (!job.output.empty() && !job.subdirectory.empty()) {
    std::error_code ec;
    makeDirectories(fs::path(job.output).parent_path().string(), ec);
    if (ec) {
      job.failure =
          "cannot create the directory for " + job.output + ": " + ec.message();
      return;
    }
  }

  host::AtomicFile file;
  // Standard output, and a device or FIFO written in place, are held until
  // the conversion has succeeded, so that a failure writes nothing there.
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
    if (!file.streaming()) out = &*fileOutput;
  }
  if (out == spool.get() && !spool->open(&job.failure)) return;

  const bool spooled = out == spool.get();
  std::optional<HashedOutput> hashed;
  if (describe) out = &hashed.emplace(*out);

  host::ConversionRequest request;
  request.format = options_.format;
  request.writer = ro;
  request.salvage = options_.salvage;
  request.sourceBytes = looked.inputBytes;
  ObjectStash objects(describe);
  if (!job.extractDirectory.empty()) {
    request.extractDirectory = job.extractDirectory;
    request.saveObject = [this, &objects](const std::string& path,
                                          std::span<const uint8_t> data,
                                          std::string* error) {
      // As an output would be: an object never takes the manifest's place.
      if (!manifestKey_.empty() && pathKey(path) == manifestKey_) {
        *error = "cannot extract an object as " + path + ": " + path +
                 " is the manifest";
        return false;
      }
      return objects.save(path, data, error);
    };
  }
  request.progress = [&progress, worker](int p) {
    progress.percent(worker, p);
  };
  const host::ConversionOutcome outcome =
      host::convertTo(plugin_, source, *out, request, buffer);
  const host::DriverResult& result = outcome.result;
  job.warnings.insert(job.warnings.end(), result.warnings.begin(),
                      result.warnings.end());
  if (!result.ok()) {
    job.failure = result.message;
    return;
  }
  auto fileFailure = [&] {
    return file.error().empty() ? "cannot write " + job.output : file.error();
  };
  if (!outcome.outputOk || (spooled && !spool->finish())) {
    // A package the writer could not make says why itself.
    job.failure = !outcome.outputError.empty()    ? outcome.outputError
                  : job.output.empty() || spooled ? spool->error()
                                                  : fileFailure();
    if (job.failure.empty()) job.failure = fileFailure();
    return;
  }
  if (spooled && fileOutput && !spool->copyTo(*fileOutput, &job.failure)) {
    if (job.failure.empty()) job.failure = fileFailure();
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
  // The objects' folder appears with the output, never without it.
  host::AtomicFolder folder;
  if (!objects.stage(job.extractDirectory, folder, &job.failure)) return;
  if (!job.output.empty()) {
    std::string error;
    bool existed = false;
    if (!host::commitWithFolder(file, folder, &error,
                                options_.noClobber ? &existed : nullptr)) {
      if (existed) {
        keepExisting();
      } else {
        job.failure = error;
      }
      return;
    }
  } else {
    if (!folder.commit(&job.failure)) return;
    if (!streamDirectly) {
      job.held = std::move(spool);
    } else if (!spool->copyToStdout(&job.failure)) {
      // Its objects are in place; its output is not.
      job.objects = objects.objects();
      return;
    }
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
