// mswconv: converts Works word-processor documents from the command line.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/options.h"
#include "host/atomic_file.h"
#include "host/document_driver.h"
#include "host/plugin_loader.h"
#include "host/renderer.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define MSW_ISATTY _isatty
#define MSW_FILENO _fileno
#else
#include <unistd.h>
#define MSW_ISATTY isatty
#define MSW_FILENO fileno
#endif

#ifndef MSW_VERSION
#define MSW_VERSION "0.0.0"
#endif

namespace fs = std::filesystem;
using namespace msw;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

extern "C" void onInterrupt(int sig) {
  host::removePendingFiles();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Standard error is shared by the workers and the progress bar.
std::mutex g_stderrLock;
std::atomic<bool> g_barShown{false};

void clearBarLocked() {
  if (g_barShown.exchange(false)) std::fputs("\r\033[K", stderr);
}

void message(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_stderrLock);
  clearBarLocked();
  std::fprintf(stderr, "mswconv: %s\n", text.c_str());
}

class StdoutOutput : public host::Output {
 public:
  bool write(std::string_view bytes) override {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  }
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

bool readAll(std::FILE* in, std::vector<uint8_t>& data) {
  uint8_t chunk[65536];
  for (;;) {
    size_t n = std::fread(chunk, 1, sizeof chunk, in);
    data.insert(data.end(), chunk, chunk + n);
    if (n < sizeof chunk) return std::ferror(in) == 0;
  }
}

std::string stemOf(const std::string& input) {
  if (input == "-") return "stdin";
  std::string stem = fs::path(input).stem().string();
  return stem.empty() ? "document" : stem;
}

// The progress bar: files done plus the share of the ones under way,
// weighted by size, shown once the work has taken a second.
class Progress {
 public:
  Progress(bool enabled, size_t files, std::vector<uint64_t> sizes, int jobs)
      : enabled_(enabled),
        files_(files),
        sizes_(std::move(sizes)),
        current_(static_cast<size_t>(jobs)),
        active_(static_cast<size_t>(jobs)) {
    for (uint64_t s : sizes_) total_ += std::max<uint64_t>(s, 1);
    for (auto& c : current_) c.store(-1);
    for (auto& a : active_) a.store(0);
    if (enabled_) thread_ = std::thread([this] { run(); });
  }
  ~Progress() { stop(); }

  void started(int worker, size_t index) {
    active_[static_cast<size_t>(worker)].store(index);
    percent(worker, 0);
  }
  void percent(int worker, int p) {
    current_[static_cast<size_t>(worker)].store(p);
  }
  void finished(int worker, size_t index) {
    current_[static_cast<size_t>(worker)].store(-1);
    doneBytes_ += std::max<uint64_t>(sizes_[index], 1);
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
        uint64_t size = sizes_[active_[w].load()];
        done += static_cast<double>(std::max<uint64_t>(size, 1)) * p / 100.0;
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
  std::vector<uint64_t> sizes_;
  uint64_t total_ = 0;
  std::vector<std::atomic<int>> current_;    // per worker: -1 idle
  std::vector<std::atomic<size_t>> active_;  // per worker: its job
  std::atomic<uint64_t> doneBytes_{0};
  std::atomic<size_t> doneFiles_{0};
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

struct Job {
  std::string input;
  std::string output;  // "" = standard output
  std::string extractDirectory;
  std::string error;  // set before conversion: the job fails at once
  // Results.
  bool ok = false;
  std::string failure;
  std::vector<std::string> warnings;
  std::string buffered;  // output held for standard output
  bool done = false;
};

class Converter {
 public:
  Converter(const cli::Options& options, const host::ReaderPlugin& plugin,
            const host::CodePage& codePage, std::string date,
            std::vector<uint8_t> stdinData)
      : options_(options),
        plugin_(plugin),
        codePage_(codePage),
        date_(std::move(date)),
        stdinData_(std::move(stdinData)) {}

  // Converts one job; `streamDirectly` writes to standard output as it goes.
  void run(Job& job, bool streamDirectly, Progress& progress, int worker) {
    if (!job.error.empty()) {
      job.failure = job.error;
      return;
    }
    host::DocumentSource source;
    if (job.input == "-") {
      source.inMemory = true;
      source.memory = stdinData_;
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
    host::StringOutput memoryOutput;
    std::optional<FileOutput> fileOutput;
    host::Output* out = &memoryOutput;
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
    }

    if (!job.extractDirectory.empty()) {
      std::error_code ec;
      fs::create_directories(job.extractDirectory, ec);
      if (ec) {
        job.failure =
            "cannot create " + job.extractDirectory + ": " + ec.message();
        return;
      }
    }

    auto renderer = host::makeRenderer(options_.format, ro, *out);
    host::DriverOptions d = host::driverOptionsFor(options_.format, ro);
    if (!job.extractDirectory.empty()) {
      d.readObjects = true;
      d.extractDirectory = job.extractDirectory;
    }
    d.progress = [&progress, worker](int p) { progress.percent(worker, p); };
    host::DriverResult result =
        host::convertDocument(plugin_, source, *renderer, d);
    renderer->flush();
    job.warnings = result.warnings;
    if (!result.ok()) {
      job.failure = result.message;
      return;
    }
    if (!renderer->outputOk()) {
      job.failure = job.output.empty()
                        ? "cannot write to standard output"
                        : (file.error().empty() ? "cannot write " + job.output
                                                : file.error());
      return;
    }
    if (!job.output.empty()) {
      std::string error;
      if (!file.commit(&error)) {
        job.failure = error;
        return;
      }
    } else if (!streamDirectly) {
      job.buffered = std::move(memoryOutput.text);
    }
    job.ok = true;
  }

 private:
  const cli::Options& options_;
  const host::ReaderPlugin& plugin_;
  const host::CodePage& codePage_;
  std::string date_;
  std::vector<uint8_t> stdinData_;
};

int usageError(const std::string& text) {
  std::fprintf(stderr, "mswconv: %s\nTry 'mswconv --help'.\n", text.c_str());
  return kExitUsage;
}

void report(const Job& job, bool quiet) {
  if (!quiet) {
    for (const std::string& w : job.warnings) {
      message(job.input + ": warning: " + w);
    }
  }
  if (!job.ok) message(job.input + ": " + job.failure);
}

// Decides where each input's output goes. False for a usage error.
bool planOutputs(const cli::Options& o, std::vector<Job>& jobs,
                 std::string& error) {
  const bool several = o.inputs.size() > 1;
  std::string directory;
  if (o.outputGiven && o.output != "-") {
    std::error_code ec;
    bool isDir = fs::is_directory(o.output, ec);
    if (several) {
      if (fs::exists(o.output, ec) && !isDir) {
        error = "-o " + o.output +
                " must be a directory when there are several inputs";
        return false;
      }
      fs::create_directories(o.output, ec);
      if (ec) {
        error = "cannot create the directory " + o.output + ": " + ec.message();
        return false;
      }
      directory = o.output;
    } else if (isDir || o.output.back() == '/') {
      // An existing directory, or a name that says it is one.
      fs::create_directories(o.output, ec);
      directory = o.output;
    }
  }
  std::map<std::string, std::string> claimed;  // output -> input
  for (const std::string& input : o.inputs) {
    Job job;
    job.input = input;
    if (!directory.empty()) {
      job.output = host::joinPath(
          directory, stemOf(input) + "." + host::formatExtension(o.format));
    } else if (o.outputGiven && o.output != "-") {
      job.output = o.output;
    }
    if (!o.extractDirectory.empty()) {
      job.extractDirectory =
          several ? host::joinPath(o.extractDirectory, stemOf(input))
                  : o.extractDirectory;
    }
    std::error_code ec;
    if (!job.output.empty() && input != "-" &&
        fs::equivalent(input, job.output, ec)) {
      job.error = "the output would overwrite the document itself";
    }
    if (!job.output.empty()) {
      std::string key = fs::absolute(job.output).lexically_normal().string();
      auto [it, fresh] = claimed.emplace(key, input);
      if (!fresh && job.error.empty()) {
        job.error = "its output " + job.output +
                    " would overwrite the output of " + it->second;
      }
    }
    jobs.push_back(std::move(job));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  cli::Options o;
  std::string error;
  if (!cli::parseOptions(argc, argv, o, error)) return usageError(error);
  if (o.help) {
    std::fputs(cli::usageText(), stdout);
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

  std::vector<Job> jobs;
  if (!planOutputs(o, jobs, error)) return usageError(error);

  std::string readerPath = o.readerPath;
  if (readerPath.empty()) {
    readerPath =
        host::joinPath(host::executableDirectory(), host::readerLibraryName());
  }
  host::ReaderPlugin plugin;
  if (!plugin.load(readerPath, &error)) {
    std::fprintf(stderr, "mswconv: cannot load the reader plug-in: %s\n",
                 error.c_str());
    return kExitFailed;
  }
  {
    host::ContainerLibrary container;
    if (!container.load(plugin.containerPath(), &error)) {
      std::fprintf(stderr, "mswconv: cannot load the container library: %s\n",
                   error.c_str());
      return kExitFailed;
    }
  }

#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::vector<uint8_t> stdinData;
  for (const Job& job : jobs) {
    if (job.input == "-" && !readAll(stdin, stdinData)) {
      std::fprintf(stderr, "mswconv: cannot read standard input\n");
      return kExitFailed;
    }
  }

  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
#ifdef SIGHUP
  std::signal(SIGHUP, onInterrupt);
#endif

  const bool toStdout = jobs.empty() || jobs[0].output.empty();
  const int workers =
      std::min<int>(o.jobs, static_cast<int>(std::max<size_t>(jobs.size(), 1)));
  std::vector<uint64_t> sizes;
  for (const Job& job : jobs) {
    host::DocumentSource s;
    s.path = job.input;
    s.inMemory = job.input == "-";
    if (s.inMemory) s.memory = stdinData;
    sizes.push_back(host::sourceSize(s));
  }
  const bool showBar = !o.quiet && MSW_ISATTY(MSW_FILENO(stderr)) &&
                       !(toStdout && MSW_ISATTY(MSW_FILENO(stdout)));
  Progress progress(showBar, jobs.size(), sizes, workers);
  Converter converter(o, plugin, codePage, date, std::move(stdinData));

  // A single job to standard output streams straight out; several are held
  // and written in input order as they complete.
  const bool streamDirectly = toStdout && jobs.size() == 1;
  std::mutex doneLock;
  std::condition_variable doneSignal;
  std::atomic<size_t> next{0};
  auto work = [&](int worker) {
    for (;;) {
      size_t i = next.fetch_add(1);
      if (i >= jobs.size()) return;
      progress.started(worker, i);
      converter.run(jobs[i], streamDirectly, progress, worker);
      progress.finished(worker, i);
      report(jobs[i], o.quiet);
      {
        std::lock_guard<std::mutex> lock(doneLock);
        jobs[i].done = true;
      }
      doneSignal.notify_all();
    }
  };
  // With outputs held for standard output the main thread writes them in
  // input order as they complete; otherwise it converts like the others.
  const bool ordered = toStdout && !streamDirectly;
  std::vector<std::thread> threads;
  for (int w = ordered ? 0 : 1; w < workers; ++w) threads.emplace_back(work, w);
  if (ordered) {
    for (Job& job : jobs) {
      std::unique_lock<std::mutex> lock(doneLock);
      doneSignal.wait(lock, [&] { return job.done; });
      lock.unlock();
      if (job.ok) {
        std::fwrite(job.buffered.data(), 1, job.buffered.size(), stdout);
      }
      std::string().swap(job.buffered);
    }
  } else {
    work(0);
  }
  for (std::thread& t : threads) t.join();
  progress.stop();
  std::fflush(stdout);

  size_t failed = 0;
  for (const Job& job : jobs) failed += job.ok ? 0 : 1;
  if (failed > 0 && jobs.size() > 1 && !o.quiet) {
    message(std::to_string(failed) + " of " + std::to_string(jobs.size()) +
            " files failed");
  }
  return failed == 0 ? kExitOk : kExitFailed;
}
