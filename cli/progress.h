// The progress bar: files done plus the share of the ones under way,
// weighted by size, shown once the work has taken a second.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace msw::cli {

class Progress {
 public:
  // `totalBytes`: the sum of weight() over every input.
  Progress(bool enabled, size_t files, uint64_t totalBytes, int jobs);
  ~Progress() { stop(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // An empty file still counts for something.
  static uint64_t weight(uint64_t size) { return std::max<uint64_t>(size, 1); }

  void started(int worker, uint64_t size);
  void percent(int worker, int p) {
    current_[static_cast<size_t>(worker)].store(p);
  }
  void finished(int worker, uint64_t size);
  // Ends the bar and clears its line.
  void stop();

 private:
  void run();
  void draw();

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

}  // namespace msw::cli
