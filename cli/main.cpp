// mswconv: converts Works word-processor documents from the command line.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "host/atomic_file.h"
#include "host/document_driver.h"
#include "host/file_info.h"
#include "host/plugin_loader.h"
#include "host/renderer.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

#ifndef MSW_VERSION
#define MSW_VERSION "0.0.0"
#endif

namespace fs = std::filesystem;
using namespace msw;

namespace {

// A console or terminal the user reads. On Windows the NUL device counts as
// a character device too, so ask for a console instead.
bool isTerminal(std::FILE* file) {
#ifdef _WIN32
  DWORD mode = 0;
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
#else
  return isatty(fileno(file)) != 0;
#endif
}

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPartial = 3;

extern "C" void onInterrupt(int sig) {
  host::abandonFiles();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Interrupts from outside are taken on the main thread, which creates no
// files: the handler waits there for a worker's create or rename to finish,
// which it could not do on that worker's own thread. SIGPIPE stays with the
// thread that wrote to the pipe.
class InterruptsHeld {
 public:
  InterruptsHeld() {
#ifndef _WIN32
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
#endif
  }
  ~InterruptsHeld() {
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
#endif
  }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
#ifndef _WIN32
  sigset_t old_;
#endif
};

// Standard error is shared by the workers and the progress bar.
std::mutex g_stderrLock;
std::atomic<bool> g_barShown{false};

void clearBarLocked() {
  if (g_barShown.exchange(false)) std::fputs("\r\033[K", stderr);
}

// File names come from wherever the documents came from; none of their
// bytes may act on the user's terminal. Windows passes them in its ANSI code
// page, where 0x80 to 0x9F are letters and marks, not controls.
std::string printableMessage(const std::string& text) {
#ifdef _WIN32
  std::string line = text;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return line;
#else
  return host::printableName(text);
#endif
}

void message(const std::string& text) {
  std::string line = printableMessage(text);
  std::lock_guard<std::mutex> lock(g_stderrLock);
  clearBarLocked();
  std::fprintf(stderr, "mswconv: %s\n", line.c_str());
}

// Writes standard output and says why it could not. Each piece is flushed:
// a full disk or a closed pipe shows now, not at exit when no one checks.
bool writeStdout(std::string_view bytes, std::string* error) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
      std::fflush(stdout) == 0) {
    return true;
  }
  if (error != nullptr) {
    *error =
        std::string("cannot write to standard output: ") + std::strerror(errno);
  }
  return false;
}

class StdoutOutput : public host::Output {
 public:
  bool write(std::string_view bytes) override {
    return writeStdout(bytes, &error);
  }
  std::string error;
};

// Output held for standard output until the ones before it are written: in
// a nameless scratch file, so that memory does not grow with the output.
class SpoolOutput : public host::Output {
 public:
  SpoolOutput() = default;
  ~SpoolOutput() override { close(); }
  SpoolOutput(const SpoolOutput&) = delete;
  SpoolOutput& operator=(const SpoolOutput&) = delete;

  bool open(std::string* error) {
    fd_ = host::openScratchFile(error);
    return fd_ >= 0;
  }
  bool write(std::string_view bytes) override {
    if (bytes.size() > kBufferBytes - pending_.size() && !drain()) return false;
    if (bytes.size() >= kBufferBytes) return writeAll(bytes);
    pending_.append(bytes);
    return true;
  }
  bool finish() { return drain(); }
  // Copies everything written to standard output.
  bool copyToStdout(std::string* error) {
    if (!drain() || ::lseek(fd_, 0, SEEK_SET) != 0) {
      if (error != nullptr && error->empty()) *error = error_;
      return false;
    }
    std::vector<char> chunk(kBufferBytes);
    for (;;) {
      auto n = ::read(fd_, chunk.data(), static_cast<unsigned>(chunk.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (error != nullptr) {
          *error = std::string("cannot read back the held output: ") +
                   std::strerror(errno);
        }
        return false;
      }
      if (n == 0) return true;
      if (!writeStdout(std::string_view(chunk.data(), static_cast<size_t>(n)),
                       error)) {
        return false;
      }
    }
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  const std::string& error() const { return error_; }

 private:
  static constexpr size_t kBufferBytes = 1 << 16;

  bool drain() {
    if (pending_.empty()) return error_.empty();
    bool ok = writeAll(pending_);
    pending_.clear();
    return ok;
  }
  bool writeAll(std::string_view bytes) {
    while (!bytes.empty() && error_.empty()) {
      unsigned chunk = bytes.size() > (1u << 30)
                           ? (1u << 30)
                           : static_cast<unsigned>(bytes.size());
      auto n = ::write(fd_, bytes.data(), chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = std::string("cannot hold the output for standard output: ") +
                 std::strerror(errno);
        break;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return error_.empty();
  }

  int fd_ = -1;
  std::string pending_;
  std::string error_;
};

// Extracted objects wait in a scratch file until their document has
// converted: a conversion that fails leaves none of them behind.
class ObjectStash {
 public:
  ObjectStash() = default;
  ~ObjectStash() {
    if (fd_ >= 0) ::close(fd_);
  }
  ObjectStash(const ObjectStash&) = delete;
  ObjectStash& operator=(const ObjectStash&) = delete;

  bool save(const std::string& path, std::span<const uint8_t> data,
            std::string* error) {
    if (fd_ < 0 && (fd_ = host::openScratchFile(error)) < 0) return false;
    const uint8_t* p = data.data();
    size_t left = data.size();
    while (left > 0) {
      unsigned chunk =
          left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
      auto n = ::write(fd_, p, chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (error != nullptr) {
          *error =
              "cannot hold object data: " + std::string(std::strerror(errno));
        }
        return false;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    objects_.push_back({path, data.size()});
    return true;
  }

  // Writes every object into `directory`; on failure the ones written are
  // removed again.
  bool commit(const std::string& directory, std::string* error) {
    if (objects_.empty()) return true;
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) {
      *error = "cannot create " + directory + ": " + ec.message();
      return false;
    }
    if (::lseek(fd_, 0, SEEK_SET) != 0) {
      *error =
          std::string("cannot read back object data: ") + std::strerror(errno);
      return false;
    }
    std::vector<char> chunk(1 << 16);
    for (const Held& object : objects_) {
      host::AtomicFile file;
      if (!file.open(object.path, error)) {
        undo();
        return false;
      }
      uint64_t left = object.size;
      while (left > 0) {
        auto n = ::read(
            fd_, chunk.data(),
            static_cast<unsigned>(std::min<uint64_t>(left, chunk.size())));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          *error = "cannot read back object data";
          undo();
          return false;
        }
        if (!file.write(chunk.data(), static_cast<size_t>(n))) {
          *error = file.error();
          undo();
          return false;
        }
        left -= static_cast<uint64_t>(n);
      }
      if (!file.commit(error)) {
        undo();
        return false;
      }
      written_.push_back(object.path);
    }
    return true;
  }

  // Takes back the objects of a conversion that failed after all.
  void undo() {
    std::error_code ec;
    for (const std::string& path : written_) fs::remove(path, ec);
    written_.clear();
  }

 private:
  struct Held {
    std::string path;
    uint64_t size;
  };
  int fd_ = -1;
  std::vector<Held> objects_;
  std::vector<std::string> written_;
};

class FileOutput : public host::Output {
 public:
  explicit FileOutput(host::AtomicFile& file) : file_(file) {}
  bool write(std::string_view bytes) override {
    return file_.write(bytes.data(), bytes.size());
  }

 private:
  host::AtomicFile& file_;
};

// Standard input is held whole, as the container reads it; no compound
// file of this kind is larger than 4 GiB, so reading stops there.
constexpr uint64_t kMaxInputBytes = 0xFFFFFFFFu;
constexpr uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0,
                                           0xA1, 0xB1, 0x1A, 0xE1};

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

std::string stemOf(const std::string& input) {
  if (input == "-") return "stdin";
  std::string stem = fs::path(input).stem().string();
  // These would name the directory itself or its parent.
  if (stem.empty() || stem == "." || stem == "..") return "document";
  return stem;
}

// The progress bar: files done plus the share of the ones under way,
// weighted by size, shown once the work has taken a second.
class Progress {
 public:
  // `totalBytes`: the sum of weight() over every input.
  Progress(bool enabled, size_t files, uint64_t totalBytes, int jobs)
      : enabled_(enabled),
        files_(files),
        total_(totalBytes),
        current_(static_cast<size_t>(jobs)),
        active_(static_cast<size_t>(jobs)) {
    for (auto& c : current_) c.store(-1);
    for (auto& a : active_) a.store(0);
    if (enabled_) thread_ = std::thread([this] { run(); });
  }
  ~Progress() { stop(); }

  // An empty file still counts for something.
  static uint64_t weight(uint64_t size) { return std::max<uint64_t>(size, 1); }

  void started(int worker, uint64_t size) {
    active_[static_cast<size_t>(worker)].store(weight(size));
    percent(worker, 0);
  }
  void percent(int worker, int p) {
    current_[static_cast<size_t>(worker)].store(p);
  }
  void finished(int worker, uint64_t size) {
    current_[static_cast<size_t>(worker)].store(-1);
    doneBytes_ += weight(size);
    ++doneFiles_;
  }
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard<std::mutex> lock(g_stderrLock);
    clearBarLocked();
  }

 private:
  void run() {
    auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(lock_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(100),
                           [this] { return stopping_; })) {
      if (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        continue;
      }
      draw();
    }
  }

  void draw() {
    double done = static_cast<double>(doneBytes_.load());
    for (size_t w = 0; w < current_.size(); ++w) {
      int p = current_[w].load();
      if (p >= 0) {
        done += static_cast<double>(active_[w].load()) * p / 100.0;
      }
    }
    double share = total_ == 0 ? 1.0 : done / static_cast<double>(total_);
    share = std::min(std::max(share, 0.0), 1.0);
    constexpr int kWidth = 30;
    int filled = static_cast<int>(share * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '-');
    std::lock_guard<std::mutex> lock(g_stderrLock);
    std::fprintf(stderr, "\r[%s] %3d%%  %zu/%zu files", bar.c_str(),
                 static_cast<int>(share * 100), doneFiles_.load(), files_);
    std::fflush(stderr);
    g_barShown = true;
  }

  bool enabled_;
  size_t files_;
  uint64_t total_ = 0;
  std::vector<std::atomic<int>> current_;      // per worker: -1 idle
  std::vector<std::atomic<uint64_t>> active_;  // per worker: its job's weight
  std::atomic<uint64_t> doneBytes_{0};
  std::atomic<size_t> doneFiles_{0};
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// One input while it is under way: made when a worker takes it and gone
// once it is reported (and, for standard output, written).
struct Job {
  size_t index = 0;  // its place among the inputs
  std::string input;
  std::string stem;    // what its output and object directory are named
  std::string output;  // "" = standard output
  std::string extractDirectory;
  // Results.
  bool ok = false;
  bool partial = false;  // converted, but without a header or footer
  std::string failure;
  std::vector<std::string> warnings;
  std::unique_ptr<SpoolOutput> held;  // output held for standard output
  bool done = false;
};

class Converter {
 public:
  Converter(const cli::Options& options, const host::ReaderPlugin& plugin,
            const host::CodePage& codePage, std::string date,
            std::vector<uint8_t> stdinData, std::string stdinError)
      : options_(options),
        plugin_(plugin),
        codePage_(codePage),
        date_(std::move(date)),
        stdinData_(std::move(stdinData)),
        stdinError_(std::move(stdinError)) {}

  // Converts one job with the worker's fill buffer; `streamDirectly` writes
  // to standard output as it goes.
  void run(Job& job, bool streamDirectly, Progress& progress, int worker,
           host::FillBuffer& buffer) {
    // Names aside, a hard link or the like still points at the document.
    std::error_code sameEc;
    if (!job.output.empty() && job.input != "-" &&
        fs::equivalent(job.input, job.output, sameEc)) {
      job.failure = "the output would overwrite the document itself";
      return;
    }
    host::DocumentSource source;
    if (job.input == "-") {
      if (!stdinError_.empty()) {
        job.failure = stdinError_;
        return;
      }
      // Only one input may be standard input.
      source.inMemory = true;
      source.memory = std::move(stdinData_);
    } else {
      std::error_code ec;
      fs::file_status status = fs::status(job.input, ec);
      if (ec || !fs::exists(status)) {
        job.failure = "no such file";
        return;
      }
      if (fs::is_directory(status)) {
        job.failure = "is a directory";
        return;
      }
      source.path = job.input;
    }

    host::RenderOptions ro;
    ro.codePage = &codePage_;
    ro.date = date_;
    ro.headers = options_.headers;
    ro.rawStream = options_.stream;
    ro.title = job.input == "-" ? "standard input"
                                : fs::path(job.input).filename().string();
    ro.outputDirectory =
        job.output.empty() ? "" : fs::path(job.output).parent_path().string();

    host::AtomicFile file;
    StdoutOutput stdoutOutput;
    auto spool = std::make_unique<SpoolOutput>();
    std::optional<FileOutput> fileOutput;
    host::Output* out = spool.get();
    if (!job.output.empty()) {
      std::string error;
      if (!file.open(job.output, &error)) {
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

    auto renderer = host::makeRenderer(options_.format, ro, *out);
    host::DriverOptions d = host::driverOptionsFor(options_.format, ro);
    d.salvage = options_.salvage;
    ObjectStash objects;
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
        host::convertDocument(plugin_, source, *renderer, d, buffer);
    renderer->flush();
    job.warnings.insert(job.warnings.end(), result.warnings.begin(),
                        result.warnings.end());
    if (!result.ok()) {
      job.failure = result.message;
      return;
    }
    if (!renderer->outputOk() || (out == spool.get() && !spool->finish())) {
      if (!job.output.empty()) {
        job.failure =
            file.error().empty() ? "cannot write " + job.output : file.error();
      } else {
        job.failure = streamDirectly ? stdoutOutput.error : spool->error();
      }
      return;
    }
    // Objects go in before the output that may link to them, and come out
    // again when the output cannot be put in place.
    if (!objects.commit(job.extractDirectory, &job.failure)) return;
    if (!job.output.empty()) {
      std::string error;
      if (!file.commit(&error)) {
        objects.undo();
        job.failure = error;
        return;
      }
    } else if (!streamDirectly) {
      job.held = std::move(spool);
    }
    job.ok = true;
    job.partial = result.partial;
  }

 private:
  const cli::Options& options_;
  const host::ReaderPlugin& plugin_;
  const host::CodePage& codePage_;
  std::string date_;
  std::vector<uint8_t> stdinData_;
  std::string stdinError_;
};

// Option values are shown as file names are: they come from the same
// places.
int usageError(const std::string& text) {
  std::fprintf(stderr, "mswconv: %s\nTry 'mswconv --help'.\n",
               printableMessage(text).c_str());
  return kExitUsage;
}

int failure(const std::string& text) {
  std::fprintf(stderr, "mswconv: %s\n", printableMessage(text).c_str());
  return kExitFailed;
}

void report(const Job& job, bool quiet) {
  for (const std::string& w : job.warnings) {
    // What a document converted in part has lost is said even when quiet.
    if (!quiet ||
        (job.ok && job.partial && w.rfind("converted in part", 0) == 0)) {
      message(job.input + ": warning: " + w);
    }
  }
  if (!job.ok) message(job.input + ": " + job.failure);
}

// File names compare without case where the system ignores it.
std::string nameKey(std::string name) {
#if defined(_WIN32) || defined(__APPLE__)
  for (char& c : name) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
#endif
  return name;
}

// Where a file would really be, for telling two paths apart.
std::string pathKey(const std::string& path) {
  std::error_code ec;
  fs::path where = fs::weakly_canonical(path, ec);
  if (ec) {
    ec.clear();
    where = fs::absolute(path, ec).lexically_normal();
  }
  return nameKey(where.generic_string());
}

// Decides where each input's output and objects go. Each input gets a stem
// of its own for its output in the output directory (when there is one) and
// its objects in the extract directory (when there are several inputs): its
// file name without the extension, or, when an earlier input has that or
// the output would land on an input, the first free "-2", "-3", ... after
// it. Nothing overwrites another input's output or an input, and the user is
// told. The plan keeps only the names claimed so far; each input is placed
// when it is taken, in input order.
class OutputPlan {
 public:
  explicit OutputPlan(const cli::Options& o)
      : o_(o), extension_(host::formatExtension(o.format)) {}

  // kExitOk, or the exit status with the reason in `error`.
  int prepare(std::string& error) {
    const bool several = o_.inputs.size() > 1;
    if (o_.outputGiven && o_.output != "-") {
      std::error_code ec;
      bool isDir = fs::is_directory(o_.output, ec);
      if (several && fs::exists(o_.output, ec) && !isDir) {
        error = "-o " + o_.output +
                " must be a directory when there are several inputs";
        return kExitUsage;
      }
      // Several inputs, an existing directory, or a name that says it is
      // one.
      if (several || isDir || o_.output.back() == '/') {
        fs::create_directories(o_.output, ec);
        if (ec) {
          error =
              "cannot create the directory " + o_.output + ": " + ec.message();
          return kExitFailed;
        }
        directory_ = o_.output;
      }
    }
    extractPerInput_ = several && !o_.extractDirectory.empty();
    stems_ = !directory_.empty() || extractPerInput_;
    if (!stems_) return kExitOk;
    if (!directory_.empty()) {
      // An output can only land on an input in the output directory; those
      // are the only inputs worth remembering.
      directoryKey_ = pathKey(directory_);
      for (const std::string& input : o_.inputs) {
        if (input == "-") continue;
        std::string key = pathKey(input);
        if (parentOf(key) == directoryKey_) inputsHere_.insert(std::move(key));
      }
    }
    // Every input's own stem goes to the first input that has it, before
    // any numbered name is handed out.
    for (size_t i = 0; i < o_.inputs.size(); ++i) {
      std::string natural = stemOf(o_.inputs[i]);
      if (!landsOnInput(natural)) owner_.emplace(nameKey(natural), i);
    }
    return kExitOk;
  }

  bool toStdout() const {
    return directory_.empty() && !(o_.outputGiven && o_.output != "-");
  }

  // Fills in job's output, stem and extract directory; inputs come in order.
  void place(Job& job) {
    if (stems_) assignStem(job);
    if (!directory_.empty()) {
      job.output = outputOf(job.stem);
    } else if (o_.outputGiven && o_.output != "-") {
      job.output = o_.output;
    }
    if (!o_.extractDirectory.empty()) {
      job.extractDirectory = extractPerInput_
                                 ? host::joinPath(o_.extractDirectory, job.stem)
                                 : o_.extractDirectory;
    }
  }

 private:
  std::string outputOf(const std::string& stem) const {
    return host::joinPath(directory_, stem + "." + extension_);
  }

  static std::string parentOf(const std::string& key) {
    return fs::path(key).parent_path().generic_string();
  }

  bool landsOnInput(const std::string& stem) const {
    if (directory_.empty()) return false;
    std::string key = pathKey(outputOf(stem));
    if (parentOf(key) == directoryKey_) return inputsHere_.count(key) != 0;
    // The name in the directory leads elsewhere (a symbolic link): rare
    // enough to look through every input.
    for (const std::string& input : o_.inputs) {
      if (input != "-" && pathKey(input) == key) return true;
    }
    return false;
  }

  void assignStem(Job& job) {
    const std::string natural = stemOf(job.input);
    auto own = owner_.find(nameKey(natural));
    if (own != owner_.end() && own->second == job.index) {
      job.stem = natural;
      return;
    }
    for (int k = 2; job.stem.empty(); ++k) {
      std::string candidate = natural + "-" + std::to_string(k);
      if (owner_.count(nameKey(candidate)) == 0 && !landsOnInput(candidate)) {
        owner_.emplace(nameKey(candidate), job.index);
        job.stem = candidate;
      }
    }
    auto holder = owner_.find(nameKey(natural));
    if (!directory_.empty()) {
      std::string why = landsOnInput(natural) || holder == owner_.end()
                            ? " is an input"
                            : " is the output of " + o_.inputs[holder->second];
      job.warnings.push_back("written as " + outputOf(job.stem) + " (" +
                             outputOf(natural) + why + ")");
    } else if (holder != owner_.end()) {
      job.warnings.push_back(
          "its objects go to " + host::joinPath(o_.extractDirectory, job.stem) +
          " (" + host::joinPath(o_.extractDirectory, natural) + " is for " +
          o_.inputs[holder->second] + ")");
    }
  }

  const cli::Options& o_;
  const std::string extension_;
  std::string directory_;  // "" = no output directory
  bool extractPerInput_ = false;
  bool stems_ = false;
  std::string directoryKey_;
  std::set<std::string> inputsHere_;     // path keys of inputs in it
  std::map<std::string, size_t> owner_;  // stem key -> the input that has it
};

// --info: one JSON line per input, in input order, each written whole as
// soon as it is known.
int describeInputs(const cli::Options& o, const host::ReaderPlugin& plugin,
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

}  // namespace

int main(int argc, char** argv) {
  cli::Options o;
  std::string error;
  if (!cli::parseOptions(argc, argv, o, error)) return usageError(error);
  if (o.help) {
    std::fputs(cli::usageText().c_str(), stdout);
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

  std::string readerPath = o.readerPath;
  if (readerPath.empty()) {
    // Beside mswconv in a build tree, in ../lib/mswreader/ when installed.
    std::string self = host::executableDirectory();
    readerPath = host::joinPath(self, host::readerLibraryName());
    std::string installed = host::joinPath(
        host::joinPath(self, "../lib/mswreader"), host::readerLibraryName());
    std::error_code ignored;
    if (!std::filesystem::exists(readerPath, ignored) &&
        std::filesystem::exists(installed, ignored)) {
      readerPath = installed;
    }
  }
  host::ReaderPlugin plugin;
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

  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
#ifdef SIGHUP
  std::signal(SIGHUP, onInterrupt);
#endif
#ifdef SIGPIPE
  // A reader of standard output that goes away ends the run as usual, but
  // without leaving extracted objects half-written.
  std::signal(SIGPIPE, onInterrupt);
#endif

  const size_t total = o.inputs.size();
  const bool toStdout = total == 0 || plan.toStdout();
  const int workers =
      std::min<int>(o.jobs, static_cast<int>(std::max<size_t>(total, 1)));
  const bool showBar =
      !o.quiet && isTerminal(stderr) && !(toStdout && isTerminal(stdout));
  // Sizes are only looked at for the bar.
  auto sizeOf = [&](const std::string& input) -> uint64_t {
    if (!showBar) return 0;
    if (input == "-") return stdinData.size();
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
  std::vector<host::FillBuffer> buffers(static_cast<size_t>(workers));

  // A single job to standard output streams straight out; several are held
  // and written in input order as they complete.
  const bool streamDirectly = toStdout && total == 1;
  // With outputs held for standard output the main thread writes them in
  // input order as they complete; otherwise it converts like the others.
  const bool ordered = toStdout && !streamDirectly;
  // Held outputs wait for the slowest one before them: the workers run at
  // most this many jobs ahead of the writer, so memory stays bounded however
  // many files there are.
  const size_t aheadLimit = static_cast<size_t>(workers) * 2;
  std::mutex doneLock;
  std::condition_variable doneSignal;
  size_t next = 0;     // the next input to take
  size_t written = 0;  // jobs whose output has gone out (ordered)
  std::map<size_t, std::unique_ptr<Job>> done;  // not yet written
  std::atomic<size_t> failed{0};
  std::atomic<size_t> partial{0};
  // Jobs are made as they are taken, in input order, so that the names they
  // claim come out as if all had been planned at once.
  auto take = [&]() -> std::unique_ptr<Job> {
    std::unique_lock<std::mutex> lock(doneLock);
    doneSignal.wait(lock, [&] {
      return !ordered || next >= total || next - written < aheadLimit;
    });
    if (next >= total) return nullptr;
    auto job = std::make_unique<Job>();
    job->index = next;
    job->input = o.inputs[next];
    plan.place(*job);
    ++next;
    return job;
  };
  auto work = [&](int worker) {
    host::FillBuffer& buffer = buffers[static_cast<size_t>(worker)];
    for (;;) {
      std::unique_ptr<Job> job = take();
      if (job == nullptr) return;
      const uint64_t size = sizeOf(job->input);
      progress.started(worker, size);
      converter.run(*job, streamDirectly, progress, worker, buffer);
      progress.finished(worker, size);
      report(*job, o.quiet);
      if (!ordered) {
        if (!job->ok) ++failed;
        if (job->ok && job->partial) ++partial;
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(doneLock);
        done.emplace(job->index, std::move(job));
      }
      doneSignal.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) threads.emplace_back(work, w);
  interruptsHeld.reset();
  if (ordered) {
    bool stdoutFailed = false;
    for (size_t i = 0; i < total; ++i) {
      std::unique_lock<std::mutex> lock(doneLock);
      doneSignal.wait(lock, [&] { return done.count(i) != 0; });
      auto at = done.find(i);
      std::unique_ptr<Job> job = std::move(at->second);
      done.erase(at);
      lock.unlock();
      error.clear();
      if (job->ok && (stdoutFailed || !job->held->copyToStdout(&error))) {
        // Said once; the outputs after it are lost the same way and only
        // counted.
        if (!stdoutFailed) message(job->input + ": " + error);
        stdoutFailed = true;
        job->ok = false;
      }
      if (!job->ok) ++failed;
      if (job->ok && job->partial) ++partial;
      job.reset();
      lock.lock();
      ++written;
      lock.unlock();
      doneSignal.notify_all();
    }
  }
  for (std::thread& t : threads) t.join();
  progress.stop();
  std::fflush(stdout);

  if (failed > 0 && total > 1 && !o.quiet) {
    message(std::to_string(failed.load()) + " of " + std::to_string(total) +
            " files failed");
  }
  if (failed > 0) return kExitFailed;
  return partial > 0 ? kExitPartial : kExitOk;
}
