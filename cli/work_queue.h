// The workers: each takes the next input, converts it, records it in the
// manifest as soon as it is done and reports it in input order. With
// outputs held for standard output, the calling thread writes them in input
// order as they complete.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/converter.h"
#include "cli/job.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "cli/output_naming.h"
#include "cli/progress.h"
#include "host/tokens/document_driver.h"

namespace msw::cli {

class WorkQueue {
 public:
  // `sizeOf` gives an input's size for the progress bar. `manifest` is null
  // when there is none.
  WorkQueue(const Options& options, const std::vector<Input>& inputs,
            OutputPlan& plan, Converter& converter, Progress& progress,
            int workers, bool toStdout,
            std::function<uint64_t(const Input&)> sizeOf, Manifest* manifest,
            const RunFacts& facts);
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Starts the workers; they inherit the caller's signal mask. The plan
  // must have begun (OutputPlan::begin): the workers look at its chunks
  // first, side by side, and the last of them claims the names.
  void start();
  // Writes the held outputs in order and waits for the workers.
  void finish();
  // How many inputs failed, converted only in part, or were skipped.
  size_t failed() const { return failed_.load(); }
  size_t partial() const { return partial_.load(); }
  size_t skipped() const { return skipped_.load(); }
  // False when a manifest line could not be written (said once).
  bool manifestOk() const { return !manifestFailed_.load(); }

 private:
  std::unique_ptr<Job> take();
  void plan();
  void work(int worker);
  void writeInOrder();
  // Counts the job, writes its manifest line and reports it.
  void settle(const Job& job);
  // Reports each job once every job before it has been reported.
  void reportInOrder(const Job& job);

  const Options& o_;
  const std::vector<Input>& inputs_;
  OutputPlan& plan_;
  Converter& converter_;
  Progress& progress_;
  const std::function<uint64_t(const Input&)> sizeOf_;
  Manifest* manifest_;
  const RunFacts& facts_;
  const size_t total_;
  const int workers_;
  // A single job to standard output streams straight out; several are held
  // and written in input order as they complete.
  const bool streamDirectly_;
  // With outputs held for standard output the main thread writes them in
  // input order as they complete; otherwise it converts like the others.
  const bool ordered_;
  // Held outputs wait for the slowest one before them: the workers run at
  // most this many jobs ahead of the writer, so memory stays bounded however
  // many files there are (each holds at most 64 KiB in memory).
  const size_t aheadLimit_;
  std::vector<host::FillBuffer> buffers_;
  std::vector<std::thread> threads_;
  std::mutex doneLock_;
  std::condition_variable doneSignal_;  // the writer's next job is done
  std::condition_variable roomSignal_;  // a job may be taken again
  size_t next_ = 0;                     // the next input to take
  std::atomic<size_t> nextChunk_{0};    // of the plan's look
  std::atomic<size_t> chunksDone_{0};
  bool planned_ = false;  // under doneLock_
  std::condition_variable plannedSignal_;
  size_t written_ = 0;  // jobs whose output has gone out (ordered)
  std::map<size_t, std::unique_ptr<Job>> done_;  // not yet written
  // Reports of jobs finished before one ahead of them: their lines only.
  std::mutex reportLock_;
  size_t nextReport_ = 0;
  std::map<size_t, std::vector<std::string>> heldReports_;
  std::atomic<size_t> failed_{0};
  std::atomic<size_t> partial_{0};
  std::atomic<size_t> skipped_{0};
  std::atomic<bool> manifestFailed_{false};
};

// What the user is told about one input: its warnings unless `quiet`, then
// its failure; each line without "mswconv: ".
std::vector<std::string> reportLines(const Job& job, bool quiet);

}  // namespace msw::cli
