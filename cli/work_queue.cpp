#include "cli/work_queue.h"

#include <algorithm>

#include "cli/console.h"

namespace msw::cli {

void report(const Job& job, bool quiet) {
  if (!quiet) {
    for (const std::string& w : job.warnings) {
      message(job.input + ": warning: " + w);
    }
  }
  if (!job.ok) message(job.input + ": " + job.failure);
}

WorkQueue::WorkQueue(const Options& options, OutputPlan& plan,
                     Converter& converter, Progress& progress, int workers,
                     bool toStdout,
                     std::function<uint64_t(const std::string&)> sizeOf)
    : o_(options),
      plan_(plan),
      converter_(converter),
      progress_(progress),
      sizeOf_(std::move(sizeOf)),
      total_(options.inputs.size()),
      workers_(workers),
      streamDirectly_(toStdout && total_ == 1),
      ordered_(toStdout && !streamDirectly_),
      aheadLimit_(static_cast<size_t>(workers) * 2),
      buffers_(static_cast<size_t>(workers)) {}

WorkQueue::~WorkQueue() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void WorkQueue::start() {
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
  doneSignal_.wait(lock, [&] {
    return !ordered_ || next_ >= total_ || next_ - written_ < aheadLimit_;
  });
  if (next_ >= total_) return nullptr;
  auto job = std::make_unique<Job>();
  job->index = next_;
  job->input = o_.inputs[next_];
  plan_.place(*job);
  ++next_;
  return job;
}

void WorkQueue::work(int worker) {
  host::FillBuffer& buffer = buffers_[static_cast<size_t>(worker)];
  for (;;) {
    std::unique_ptr<Job> job = take();
    if (job == nullptr) return;
    const uint64_t size = sizeOf_(job->input);
    progress_.started(worker, size);
    converter_.run(*job, streamDirectly_, progress_, worker, buffer);
    progress_.finished(worker, size);
    report(*job, o_.quiet);
    if (!ordered_) {
      if (!job->ok) ++failed_;
      if (job->ok && job->partial) ++partial_;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(doneLock_);
      done_.emplace(job->index, std::move(job));
    }
    doneSignal_.notify_all();
  }
}

void WorkQueue::writeInOrder() {
  bool stdoutFailed = false;
  std::string error;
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
      if (!stdoutFailed) message(job->input + ": " + error);
      stdoutFailed = true;
      job->ok = false;
    }
    if (!job->ok) ++failed_;
    if (job->ok && job->partial) ++partial_;
    job.reset();
    lock.lock();
    ++written_;
    lock.unlock();
    doneSignal_.notify_all();
  }
}

}  // namespace msw::cli
