// Progress: on a terminal a bar of files done plus the share of the ones
// under way, weighted by size, with the time left, shown once the work has
// taken a second; in a log (--progress off a terminal) a line at a set
// interval with the files done, failed and in all, the rate and the time
// left.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace msw::cli {

class Progress {
 public:
  enum class Mode { off, bar, log };

  // `totalBytes`: the sum of weight() over every input. `interval`: how
  // often a log line is written.
  Progress(Mode mode, size_t files, uint64_t totalBytes, int jobs,
           std::chrono::milliseconds interval = std::chrono::seconds(10));
  ~Progress() { stop(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // An empty file still counts for something.
  static uint64_t weight(uint64_t size) { return std::max<uint64_t>(size, 1); }

  void started(int worker, uint64_t size);
  void percent(int worker, int p) {
    current_[static_cast<size_t>(worker)].store(p);
  }
  void finished(int worker, uint64_t size, bool failed = false);
  // Ends the bar and clears its line; a log gets its last line.
  void stop();

  // "1h02m", "3m05s", "12s": how long, for a person.
  static std::string duration(double seconds);

 private:
  void run();
  void draw();
  void log();
  // The share of the work done, 0 to 1, and the time left in seconds
  // (negative when it cannot be told yet).
  double share() const;
  double secondsLeft(double share) const;

  Mode mode_;
  size_t files_;
  uint64_t total_ = 0;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point start_;
  std::vector<std::atomic<int>> current_;      // per worker: -1 idle
  std::vector<std::atomic<uint64_t>> active_;  // per worker: its job's weight
  std::atomic<uint64_t> doneBytes_{0};
  std::atomic<size_t> doneFiles_{0};
  std::atomic<size_t> failedFiles_{0};
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace msw::cli
