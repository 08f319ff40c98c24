/*
 * Draws a progress bar from a thread of its own while workers report through per-worker atomics.
 * started sets a worker's weight and percentage, finished moves that weight into the done total,
 * and draw adds up both. stop ends the thread through stopping_ and wake_, then clears the line.
 */
#include "cli/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "cli/console.h"

namespace msw::cli {

Progress::Progress(bool enabled, size_t files, uint64_t totalBytes, int jobs)
    : enabled_(enabled),
      files_(files),
      total_(totalBytes),
      current_(static_cast<size_t>(jobs)),
      active_(static_cast<size_t>(jobs)) {
  for (auto& c : current_) c.store(-1);
  for (auto& a : active_) a.store(0);
  if (enabled_) thread_ = std::thread([this] { run(); });
}

void Progress::started(int worker, uint64_t size) {
  // The weight goes in before the percentage, so draw does not pair the new job's percentage with
  // the old weight.
  active_[static_cast<size_t>(worker)].store(weight(size));
  percent(worker, 0);
}

void Progress::finished(int worker, uint64_t size) {
  // Going idle first keeps draw from counting the job twice; the bar may dip for a moment.
  current_[static_cast<size_t>(worker)].store(-1);
  doneBytes_ += weight(size);
  ++doneFiles_;
}

void Progress::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  clearBar();
}

void Progress::run() {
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

void Progress::draw() {
  double done = static_cast<double>(doneBytes_.load());
  for (size_t w = 0; w < current_.size(); ++w) {
    int p = current_[w].load();
    if (p >= 0) {
      // A job of weight 400 at 25 percent adds 100.
      done += static_cast<double>(active_[w].load()) * p / 100.0;
    }
  }
  double share = total_ == 0 ? 1.0 : done / static_cast<double>(total_);
  share = std::min(std::max(share, 0.0), 1.0);
  constexpr int kWidth = 30;
  int filled = static_cast<int>(share * kWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '-');
  char line[128];
  std::snprintf(line, sizeof line, "\r[%s] %3d%%  %zu/%zu files", bar.c_str(),
                static_cast<int>(share * 100), doneFiles_.load(), files_);
  drawBar(line);
}

}  // namespace msw::cli
