#include "host/writers/block_deflate.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace msw::host {

namespace {
// Blocks kept for reuse beyond those in flight.
constexpr size_t kSpareBlocks = 2;
}  // namespace

unsigned deflateWorkersFor(int threads) {
  if (threads == 1) return 0;
  if (threads > 1) {
    return std::min(static_cast<unsigned>(threads - 1), kMaxDeflateWorkers);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : std::min(cores - 1, kMaxDeflateWorkers);
}

BlockDeflater::BlockDeflater(int level, unsigned workers)
    : level_(level),
      workers_(workers),
      // Every worker busy and one block waiting, while the caller gathers
      // the next.
      inFlightLimit_(static_cast<size_t>(workers) + 1) {
  gathering_ = freshBlock();
}

BlockDeflater::~BlockDeflater() {
  stopWorkers();
  if (ownReady_) deflateEnd(&own_);
}

std::unique_ptr<BlockDeflater::Block> BlockDeflater::freshBlock() {
  std::unique_ptr<Block> block;
  if (!spare_.empty()) {
    block = std::move(spare_.back());
    spare_.pop_back();
  } else {
    block = std::make_unique<Block>();
    block->input.reserve(kWindowBytes + kBlockBytes);
  }
  block->input.clear();
  block->primed = 0;
  block->last = false;
  block->outSize = 0;
  block->crc = 0;
  block->done = false;
  block->ok = false;
  return block;
}

bool BlockDeflater::write(std::string_view bytes, const Sink& sink) {
  if (failed_) return false;
  while (!bytes.empty()) {
    std::vector<unsigned char>& input = gathering_->input;
    const size_t full = gathering_->primed + kBlockBytes;
    if (input.size() == full) {
      // Only now is it known not to be the last.
      if (!dispatch(false, sink)) return false;
      continue;
    }
    const size_t n = std::min(bytes.size(), full - input.size());
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    input.insert(input.end(), at, at + n);
    bytes.remove_prefix(n);
  }
  return true;
}

bool BlockDeflater::finish(const Sink& sink) {
  if (failed_ || !dispatch(true, sink)) return false;
  crc_ = streamCrc_;
  size_ = streamSize_;
  streamCrc_ = 0;
  streamSize_ = 0;
  return true;
}

bool BlockDeflater::dispatch(bool last, const Sink& sink) {
  std::unique_ptr<Block> block = std::move(gathering_);
  block->last = last;
  gathering_ = freshBlock();
  if (!last) {
    const size_t window =
        std::min(kWindowBytes, block->input.size() - block->primed);
    gathering_->input.assign(block->input.end() - window, block->input.end());
    gathering_->primed = window;
  }
  bool queued = false;
  if (workers_ > 0) {
    bool spawn = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      queue_.push_back(block.get());
      spawn = queue_.size() > idle_ && threads_.size() < workers_;
      if (spawn) ++idle_;
    }
    queued = true;
    if (spawn && !startWorker()) {
      std::lock_guard<std::mutex> hold(lock_);
      --idle_;
      if (threads_.empty()) {
        // No thread at all: this block is deflated here after all.
        queue_.pop_back();
        queued = false;
      }
    }
    if (queued) workSignal_.notify_one();
  }
  if (!queued) {
    if (!ownReady_) {
      if (deflateInit2(&own_, level_, Z_DEFLATED, -MAX_WBITS, 8,
                       Z_DEFAULT_STRATEGY) != Z_OK) {
        failed_ = true;
        return false;
      }
      ownReady_ = true;
    }
    const bool ok = deflateBlock(own_, *block);
    std::lock_guard<std::mutex> hold(lock_);
    block->ok = ok;
    block->done = true;
  }
  inFlight_.push_back(std::move(block));
  return drain(sink, last);
}

bool BlockDeflater::startWorker() {
#ifndef _WIN32
  // The thread starts with every signal blocked: interrupts are for the
  // threads that handle them, and a worker never writes to a pipe.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
#endif
  bool started = true;
  try {
    threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    started = false;
  }
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
#endif
  return started;
}

// Gives the blocks that are done, in order, to `sink`: with `all`, every
// block, waiting for each; otherwise it waits only while too many are out.
bool BlockDeflater::drain(const Sink& sink, bool all) {
  while (!inFlight_.empty()) {
    Block& block = *inFlight_.front();
    {
      std::unique_lock<std::mutex> hold(lock_);
      if (!block.done) {
        if (!all && inFlight_.size() < inFlightLimit_) return true;
        doneSignal_.wait(hold, [&] { return block.done; });
      }
    }
    const size_t size = block.input.size() - block.primed;
    if (!block.ok) {
      failed_ = true;
      return false;
    }
    streamCrc_ = static_cast<uint32_t>(
        crc32_combine(streamCrc_, block.crc, static_cast<z_off_t>(size)));
    streamSize_ += size;
    if (!sink(std::string_view(reinterpret_cast<const char*>(block.out.get()),
                               block.outSize))) {
      failed_ = true;
      return false;
    }
    if (spare_.size() < kSpareBlocks) {
      spare_.push_back(std::move(inFlight_.front()));
    }
    inFlight_.pop_front();
  }
  return true;
}

// Runs on any thread: it touches the block and `zs` only.
bool BlockDeflater::deflateBlock(z_stream& zs, Block& block) const {
  const unsigned char* data = block.input.data() + block.primed;
  const size_t size = block.input.size() - block.primed;
  block.crc = static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(size)));
  if (deflateReset(&zs) != Z_OK) return false;
  if (block.primed > 0 &&
      deflateSetDictionary(&zs, block.input.data(),
                           static_cast<uInt>(block.primed)) != Z_OK) {
    return false;
  }
  // The room deflate is given depends on the block alone, never on the
  // buffer it happens to reuse, so that a flush is never cut differently.
  // Text packs to a fraction of itself: the room starts there and doubles.
  const size_t bound = deflateBound(&zs, static_cast<uLong>(size)) + 16;
  size_t room = std::min(bound, size / 4 + 64);
  if (block.outCapacity < room) {
    block.out = std::make_unique<unsigned char[]>(room);
    block.outCapacity = room;
  }
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
  size_t made = 0;
  for (;;) {
    if (made == room) {
      // Up to the bound, then past it, which a flush may pass by a few
      // bytes.
      room = room < bound ? std::min(bound, 2 * room) : 2 * room;
      if (block.outCapacity < room) {
        auto grown = std::make_unique<unsigned char[]>(room);
        std::memcpy(grown.get(), block.out.get(), made);
        block.out = std::move(grown);
        block.outCapacity = room;
      }
    }
    zs.next_out = block.out.get() + made;
    zs.avail_out = static_cast<uInt>(room - made);
    const int rc = deflate(&zs, flush);
    made = room - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    // A sync flush is complete once deflate leaves room unused.
    if (!block.last && zs.avail_in == 0 && zs.avail_out != 0) break;
    if (rc == Z_BUF_ERROR && zs.avail_out != 0) return false;
  }
  block.outSize = made;
  return true;
}

void BlockDeflater::work() {
  z_stream zs{};
  const bool ready = deflateInit2(&zs, level_, Z_DEFLATED, -MAX_WBITS, 8,
                                  Z_DEFAULT_STRATEGY) == Z_OK;
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    workSignal_.wait(hold, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) break;
    Block* block = queue_.front();
    queue_.pop_front();
    --idle_;
    hold.unlock();
    const bool ok = ready && deflateBlock(zs, *block);
    hold.lock();
    block->ok = ok;
    block->done = true;
    ++idle_;
    doneSignal_.notify_one();  // only the caller waits
  }
  if (ready) deflateEnd(&zs);
}

void BlockDeflater::stopWorkers() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  workSignal_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

}  // namespace msw::host
