// A streaming ZIP writer for the office packages: entries go out one after
// the other to an Output that cannot seek (a file, a pipe), and the central
// directory follows the last one.
//
// Two kinds of entry:
//  - addEntry: the whole content at once. Sizes and CRC are in the local
//    header and there is no data descriptor; a stored entry this way has no
//    extra field either, as an OpenDocument `mimetype` entry must be.
//  - beginEntry, write (any number of times), endEntry: deflated as it comes,
//    so a body part streams without being held, in blocks on worker threads
//    (see block_deflate.h). Its sizes follow the data in a data descriptor
//    (general purpose flag bit 3), 8 bytes each past 4 GiB.
//
// The output depends only on the calls, never on the number of threads:
// every entry has the timestamp
// 1980-01-01 00:00 and no attributes, and entries stay in the order written.
//
// The first failure (a write to the Output, zlib, a call out of order, a
// limit) sticks: that call and every later one return false, nothing more
// is written, and error() says what went wrong. The caller discards the
// partial output (the atomic outputs do).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/writers/block_deflate.h"
#include "host/writers/writer.h"

namespace msw::host {

// Level 4: on body XML within 5% of level 5's size in two thirds of its
// time; level 6 takes half as long again for a tenth less.
inline constexpr int kZipDeflateLevel = 4;

enum class ZipMethod : uint16_t { stored = 0, deflated = 8 };

// Where the 32-bit fields of the format run out. A streamed entry larger
// than this gets ZIP64 sizes in its data descriptor and in the central
// directory (its size is unknown until its end, after its local header has
// gone out); a whole entry larger than this is refused; an archive whose
// offsets or entry count pass these gets the ZIP64 records for them. Tests
// lower them to reach those paths without writing 4 GiB.
struct ZipLimits {
  uint64_t maxEntryBytes = 0xFFFFFFFEu;  // uncompressed and compressed
  uint64_t maxOffset = 0xFFFFFFFEu;      // above it, offsets go in ZIP64 fields
  uint32_t maxEntries = 0xFFFEu;         // above it, the count goes in ZIP64
};

// Text held for a later entry, such as a header part. It is deflated as
// it comes, a chunk at a time, as the writer deflates an entry, so that a
// part of any size holds what it packs to and, when it is a whole entry,
// goes in as it is packed. replay() gives the text back as it was.
class HeldText {
 public:
  HeldText();
  ~HeldText();
  HeldText(HeldText&& other) noexcept;
  HeldText& operator=(HeldText&& other) noexcept;

  // Where text is appended now; settle() after each piece's worth.
  std::string& back() { return tail_; }
  void settle() {
    if (tail_.size() >= kChunkBytes) pack(false);
  }
  bool empty() const { return size() == 0; }
  uint64_t size() const { return size_ + tail_.size(); }
  // Ends the text: nothing may be appended after. False when zlib failed.
  bool seal();
  // After seal(): the raw deflate of the text in pieces, its size and the
  // text's CRC.
  const std::vector<std::string>& packed() const { return packed_; }
  uint64_t packedSize() const { return packedSize_; }
  uint32_t crc() const { return crc_; }
  // Calls `piece` with the text in order, in pieces of at most a chunk,
  // sealing it first; false when it refuses one or the text cannot be
  // unpacked.
  bool replay(const std::function<bool(std::string_view)>& piece);
  // What it holds, for tests of the memory bound.
  size_t heldBytes() const {
    return packed_.size() * kChunkBytes + tail_.capacity();
  }

 private:
  static constexpr size_t kChunkBytes = 64 * 1024;
  bool pack(bool finish);
  void keep(const unsigned char* bytes, size_t size);

  std::string tail_;  // not yet packed
  // Raw deflate of the first size_ bytes, in pieces of a chunk that are
  // never moved as they grow.
  std::vector<std::string> packed_;
  uint64_t packedSize_ = 0;
  uint64_t size_ = 0;
  uint32_t crc_ = 0;
  z_stream* zs_ = nullptr;
  bool sealed_ = false;
  bool failed_ = false;
};

// An entry's content for addEntry: text of its own with held text between,
// which goes in as it is given back, without a copy of it all.
class ZipContent {
 public:
  // Where the content's own text is appended now.
  std::string& text() { return parts_.back().own; }
  // `held` comes next; it must stay until the entry is added.
  void hold(HeldText& held) {
    parts_.back().held = &held;
    parts_.emplace_back();
  }
  uint64_t size() const;
  // Calls `piece` with the content in order; false as HeldText::replay.
  bool replay(const std::function<bool(std::string_view)>& piece);

 private:
  struct Part {
    std::string own;
    HeldText* held = nullptr;  // after `own`
  };
  std::deque<Part> parts_ = std::deque<Part>(1);
};

class ZipWriter {
 public:
  // `deflateWorkers` threads at most deflate the streamed entries beside
  // the caller (deflateWorkersFor gives them from a budget).
  explicit ZipWriter(Output& output, ZipLimits limits = {},
                     unsigned deflateWorkers = 0);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // One whole entry. A name must be non-empty, at most 65535 bytes and not
  // used before.
  bool addEntry(std::string_view name, std::string_view data,
                ZipMethod method = ZipMethod::deflated);
  // The same for content held in pieces, as if they were joined.
  bool addEntry(std::string_view name, std::span<const std::string_view> pieces,
                ZipMethod method = ZipMethod::deflated);
  // Deflated, from own and held text.
  bool addEntry(std::string_view name, ZipContent& content);
  // Deflated, the held text as it is packed (sealed first).
  bool addEntry(std::string_view name, HeldText& text);

  // A deflated entry written in pieces; no other entry may start until
  // endEntry.
  bool beginEntry(std::string_view name);
  bool write(std::string_view bytes);
  bool endEntry();

  // The central directory; no entry may be open and nothing may follow.
  bool finish();

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  struct Entry {
    std::string name;
    uint16_t flags = 0;
    ZipMethod method = ZipMethod::stored;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    bool zip64Sizes = false;  // its sizes are in ZIP64 fields
  };

  // A whole entry's packed bytes as deflate makes them, within `bound`.
  struct Packed {
    std::string bytes;
    size_t made = 0;
    uint64_t bound = 0;
  };
  bool fail(std::string message);
  bool startPacked(Packed& packed, uint64_t size);
  bool pack(Packed& packed, std::string_view bytes, int flush);
  bool putPacked(Packed& packed);
  bool startEntry(std::string_view name, ZipMethod method, bool streamed);
  // Takes the open entry's deflated bytes, in order.
  bool putStreamed(std::string_view bytes);
  bool emit(const void* data, size_t size);
  bool flushOutput();
  void putLocalHeader(const Entry& entry, bool streamed);
  void putCentralDirectory();

  Output& output_;
  ZipLimits limits_;
  std::string error_;
  std::vector<Entry> entries_;
  std::unordered_set<std::string> names_;
  uint64_t offset_ = 0;  // bytes of the archive so far, buffered included
  std::string pending_;  // archive bytes not yet given to the Output
  const unsigned deflateWorkers_;
  std::unique_ptr<BlockDeflater> blocks_;  // the streamed entries'
  BlockDeflater::Sink streamedSink_;
  z_stream zs_{};  // the whole entries'
  bool zsReady_ = false;
  bool entryOpen_ = false;
  bool finished_ = false;
};

}  // namespace msw::host
