#include "cli/progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/console.h"

namespace msw::cli {

Progress::Progress(Mode mode, size_t files, uint64_t totalBytes, int jobs,
                   std::chrono::milliseconds interval)
    : mode_(mode),
      files_(files),
      total_(totalBytes),
      interval_(interval),
      start_(std::chrono::steady_clock::now()),
      current_(static_cast<size_t>(jobs)),
      active_(static_cast<size_t>(jobs)) {
  for (auto& c : current_) c.store(-1);
  for (auto& a : active_) a.store(0);
  if (mode_ != Mode::off) thread_ = std::thread([this] { run(); });
}

void Progress::started(int worker, uint64_t size) {
  // The weight goes in before the percentage, so draw does not pair the new job's percentage with
  // the old weight.
  active_[static_cast<size_t>(worker)].store(weight(size));
  percent(worker, 0);
}

void Progress::finished(int worker, uint64_t size, bool failed) {
  current_[static_cast<size_t>(worker)].store(-1);
  doneBytes_ += weight(size);
  if (failed) ++failedFiles_;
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
  if (mode_ == Mode::log) {
    log();
  } else {
    clearBar();
  }
}

void Progress::run() {
  std::unique_lock<std::mutex> lock(lock_);
  if (mode_ == Mode::log) {
    while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
      log();
    }
    return;
  }
  while (!wake_.wait_for(lock, std::chrono::milliseconds(100),
                         [this] { return stopping_; })) {
    if (std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) {
      continue;
    }
    draw();
  }
}

double Progress::share() const {
  double done = static_cast<double>(doneBytes_.load());
  for (size_t w = 0; w < current_.size(); ++w) {
    int p = current_[w].load();
    if (p >= 0) {
      done += static_cast<double>(active_[w].load()) * p / 100.0;
    }
  }
  double s = total_ == 0 ? 1.0 : done / static_cast<double>(total_);
  return std::min(std::max(s, 0.0), 1.0);
}

// What the rate so far says of the rest, by bytes, which tell a big
// document from a small one better than a count of files does.
double Progress::secondsLeft(double s) const {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_)
          .count();
  if (s <= 0.0 || elapsed <= 0.0) return -1.0;
  return elapsed * (1.0 - s) / s;
}

std::string Progress::duration(double seconds) {
  const long total = static_cast<long>(seconds + 0.5);
  char text[48];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ldh%02ldm", total / 3600,
                  total / 60 % 60);
  } else if (total >= 60) {
    std::snprintf(text, sizeof text, "%ldm%02lds", total / 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lds", total);
  }
  return text;
}

void Progress::draw() {
  const double s = share();
  constexpr int kWidth = 30;
  int filled = static_cast<int>(s * kWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '-');
  const double left = secondsLeft(s);
  const std::string eta =
      left < 0 ? std::string() : "  " + duration(left) + " left";
  char line[160];
  std::snprintf(line, sizeof line, "\r[%s] %3d%%  %zu/%zu files%s\033[K",
                bar.c_str(), static_cast<int>(s * 100), doneFiles_.load(),
                files_, eta.c_str());
  drawBar(line);
}

void Progress::log() {
  const double s = share();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_)
          .count();
  const size_t done = doneFiles_.load();
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  const double left = done == files_ ? 0.0 : secondsLeft(s);
  char line[200];
  std::snprintf(line, sizeof line,
                "progress: %zu of %zu files done, %zu failed, %.1f files/s, "
                "%s left",
                done, files_, failedFiles_.load(), rate,
                left < 0 ? "unknown time" : duration(left).c_str());
  message(line);
}

}  // namespace msw::cli
