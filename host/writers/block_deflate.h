// One raw deflate stream made in blocks, on worker threads while the caller
// goes on producing its input, and joined as parallel gzip tools join
// theirs: every block is primed with the 32 KiB of input before it as its
// dictionary, every block but the last ends on a byte boundary (a sync
// flush) and the last ends the stream. The bytes depend on the input and
// the level only: never on the number of threads, nor on how the input was
// divided among the calls. A stream of one block is what a single deflate
// of it makes.
//
// The blocks' bytes go to the caller's sink in order, on the calling
// thread; the worker threads touch nothing but their blocks, and keep every
// signal blocked, so that interrupts stay with the threads that handle them.
#pragma once

#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace msw::host {

// At most this many threads deflate beside the caller, however many cores
// there are: past it the caller's own XML is the bound.
inline constexpr unsigned kMaxDeflateWorkers = 8;

// The workers beside the caller for a budget of `threads` in all, the
// caller's included: 1 is none; 0 is every idle core (the hardware's
// threads less the caller's), at most kMaxDeflateWorkers.
unsigned deflateWorkersFor(int threads);

class BlockDeflater {
 public:
  static constexpr size_t kBlockBytes = 128 * 1024;
  static constexpr size_t kWindowBytes = 32 * 1024;
  using Sink = std::function<bool(std::string_view)>;

  // `workers` threads at most, started as the blocks need them; with 0
  // every block is deflated on the calling thread.
  BlockDeflater(int level, unsigned workers);
  ~BlockDeflater();
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  // Adds to the stream; the blocks done so far go to `sink`. False when
  // zlib failed or the sink refused.
  bool write(std::string_view bytes, const Sink& sink);
  // Ends the stream and gives the rest to `sink`; then a new one may start.
  bool finish(const Sink& sink);
  // What a deflater with `workers` holds at most on the heap, in its
  // blocks: those in flight, the one gathered and two kept for reuse, each
  // with its input, its dictionary and its deflated bytes.
  static constexpr size_t heldBound(unsigned workers) {
    return (workers + 4) * (kWindowBytes + 2 * kBlockBytes + 1024);
  }
  // The CRC-32 and the size of the input of the stream ended last.
  uint32_t crc() const { return crc_; }
  uint64_t size() const { return size_; }

 private:
  struct Block {
    // The dictionary's `primed` bytes, then the block's own.
    std::vector<unsigned char> input;
    size_t primed = 0;
    bool last = false;
    std::unique_ptr<unsigned char[]> out;
    size_t outCapacity = 0;
    size_t outSize = 0;
    uint32_t crc = 0;
    bool done = false;  // under lock_ once a worker may hold it
    bool ok = false;
  };

  std::unique_ptr<Block> freshBlock();
  bool dispatch(bool last, const Sink& sink);
  bool drain(const Sink& sink, bool all);
  bool deflateBlock(z_stream& zs, Block& block) const;
  bool startWorker();
  void work();
  void stopWorkers();

  const int level_;
  const unsigned workers_;
  const size_t inFlightLimit_;
  // The block being gathered, primed with the end of the one before.
  std::unique_ptr<Block> gathering_;
  std::deque<std::unique_ptr<Block>> inFlight_;  // in stream order
  std::vector<std::unique_ptr<Block>> spare_;
  z_stream own_{};  // the caller's, with no workers
  bool ownReady_ = false;
  bool failed_ = false;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
  uint32_t streamCrc_ = 0;  // of the stream under way
  uint64_t streamSize_ = 0;

  std::mutex lock_;
  std::condition_variable workSignal_;
  std::condition_variable doneSignal_;
  std::deque<Block*> queue_;  // to be deflated
  unsigned idle_ = 0;         // workers waiting, or about to
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace msw::host
