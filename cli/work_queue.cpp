#include "cli/work_queue.h"

#include <algorithm>

#include "cli/console.h"

namespace msw::cli {

std::vector<std::string> reportLines(const Job& job, bool quiet) {
  std::vector<std::string> lines;
  // Skipped files are for the manifest; a tree may hold thousands.
  if (job.skipped) return lines;
  for (const std::string& w : job.warnings) {
    // What a document converted in part has lost is said even when quiet.
    if (!quiet ||
        (job.ok && job.partial && w.rfind("converted in part", 0) == 0)) {
      lines.push_back(job.input + ": warning: " + w);
    }
  }
  if (!job.ok && !job.failureSaid) {
    lines.push_back(job.input + ": " + job.failure);
  }
  return lines;
}

WorkQueue::WorkQueue(const Options& options, const std::vector<Input>& inputs,
                     OutputPlan& plan, Converter& converter, Progress& progress,
                     int workers, bool toStdout,
                     std::function<uint64_t(const Input&)> sizeOf,
                     Manifest* manifest, const RunFacts& facts)
    : o_(options),
      inputs_(inputs),
      plan_(plan),
      converter_(converter),
      progress_(progress),
      sizeOf_(std::move(sizeOf)),
      manifest_(manifest),
      facts_(facts),
      total_(inputs.size()),
      workers_(workers),
      streamDirectly_(toStdout && total_ == 1),
      ordered_(toStdout && !streamDirectly_),
      aheadLimit_(static_cast<size_t>(workers) * 4),
      buffers_(static_cast<size_t>(workers)) {}

WorkQueue::~WorkQueue() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void WorkQueue::start() {
  if (plan_.chunks() == 0) {
    plan_.claim();
    planned_ = true;
  }
  for (int w = 0; w < workers_; ++w) {
    threads_.emplace_back([this, w] { work(w); });
  }
}

void WorkQueue::finish() {
  if (ordered_) writeInOrder();
  for (std::thread& t : threads_) t.join();
}

// Jobs are made as they are taken, in input order, so that the names they
// claim come out as if all had been planned at once.
std::unique_ptr<Job> WorkQueue::take() {
  std::unique_lock<std::mutex> lock(doneLock_);
  roomSignal_.wait(lock, [&] {
    return !ordered_ || next_ >= total_ || next_ - written_ < aheadLimit_;
  });
  if (next_ >= total_) return nullptr;
  const Input& input = inputs_[next_];
  auto job = std::make_unique<Job>();
  job->index = next_;
  job->input = input.path;
  job->subdirectory = input.subdirectory;
  job->found = &input;
  job->format = input.format;
  switch (input.verdict) {
    case Input::Verdict::convert:
      plan_.place(*job);
      break;
    case Input::Verdict::skip:
      job->skipped = true;
      job->failure = input.reason;
      job->inputSize = input.size;
      job->inputSha256 = input.sha256;
      break;
    case Input::Verdict::fail:
      job->failure = input.reason;
      job->inputSize = input.size;
      job->inputSha256 = input.sha256;
      break;
  }
  ++next_;
  return job;
}

// The look at each input and its output, in chunks taken by the workers
// as they come; the names are claimed in input order once all are done.
void WorkQueue::plan() {
  const size_t chunks = plan_.chunks();
  for (size_t c = nextChunk_++; c < chunks; c = nextChunk_++) {
    plan_.look(c);
    if (++chunksDone_ == chunks) {
      plan_.claim();
      {
        std::lock_guard<std::mutex> lock(doneLock_);
        planned_ = true;
      }
      plannedSignal_.notify_all();
    }
  }
  std::unique_lock<std::mutex> lock(doneLock_);
  plannedSignal_.wait(lock, [&] { return planned_; });
}

void WorkQueue::work(int worker) {
  host::FillBuffer& buffer = buffers_[static_cast<size_t>(worker)];
  plan();
  for (;;) {
    std::unique_ptr<Job> job = take();
    if (job == nullptr) return;
    const uint64_t size = sizeOf_(inputs_[job->index]);
    progress_.started(worker, size);
    if (manifest_ != nullptr) job->started = utcTimestamp();
    if (!job->skipped && job->failure.empty()) {
      converter_.run(*job, streamDirectly_, progress_, worker, buffer);
    }
    if (manifest_ != nullptr) job->ended = utcTimestamp();
    progress_.finished(worker, size, !job->skipped && !job->ok);
    if (!ordered_) {
      settle(*job);
      continue;
    }
    bool awaited = false;
    {
      std::lock_guard<std::mutex> lock(doneLock_);
      awaited = job->index == written_;
      done_.emplace(job->index, std::move(job));
    }
    // Only the job the writer waits for is worth waking it.
    if (awaited) doneSignal_.notify_one();
  }
}

void WorkQueue::writeInOrder() {
  bool stdoutFailed = false;
  std::string error;
  std::string stdoutError;  // the first failure, which ends them all
  for (size_t i = 0; i < total_; ++i) {
    std::unique_lock<std::mutex> lock(doneLock_);
    doneSignal_.wait(lock, [&] { return done_.count(i) != 0; });
    auto at = done_.find(i);
    std::unique_ptr<Job> job = std::move(at->second);
    done_.erase(at);
    lock.unlock();
    error.clear();
    if (job->ok && (stdoutFailed || !job->held->copyToStdout(&error))) {
      // Said once; the outputs after it are lost the same way and only
      // counted.
      if (!stdoutFailed) stdoutError = error;
      job->failureSaid = stdoutFailed;
      job->failure = stdoutError;
      stdoutFailed = true;
      job->ok = false;
      // Its objects are in place; its output is not.
      job->outputs.clear();
    }
    settle(*job);
    job.reset();
    lock.lock();
    ++written_;
    lock.unlock();
    roomSignal_.notify_one();
  }
  // Workers still waiting for room see that nothing is left.
  roomSignal_.notify_all();
}

void WorkQueue::settle(const Job& job) {
  if (job.skipped) {
    ++skipped_;
  } else if (!job.ok) {
    ++failed_;
  } else if (job.partial) {
    ++partial_;
  }
  if (manifest_ != nullptr && !manifestFailed_.load()) {
    std::string error;
    if (!manifest_->write(manifestLine(job, facts_), &error) &&
        !manifestFailed_.exchange(true)) {
      message(error);
    }
  }
  reportInOrder(job);
}

void WorkQueue::reportInOrder(const Job& job) {
  std::lock_guard<std::mutex> lock(reportLock_);
  heldReports_.emplace(job.index, reportLines(job, o_.quiet));
  for (auto it = heldReports_.find(nextReport_); it != heldReports_.end();
       it = heldReports_.find(nextReport_)) {
    for (const std::string& line : it->second) message(line);
    heldReports_.erase(it);
    ++nextReport_;
  }
}

}  // namespace msw::cli
