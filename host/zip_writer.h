// A streaming ZIP writer for the office packages: entries go out one after
// the other to an Output that cannot seek (a file, a pipe), and the central
// directory follows the last one.
//
// Two kinds of entry:
//  - addEntry: the whole content at once. Sizes and CRC are in the local
//    header and there is no data descriptor; a stored entry this way has no
//    extra field either, as an OpenDocument `mimetype` entry must be.
//  - beginEntry, write (any number of times), endEntry: deflated as it comes,
//    so a body part streams without being held. Its sizes follow the data in
//    a data descriptor (general purpose flag bit 3).
//
// The output depends only on the calls: every entry has the timestamp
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
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/renderer.h"

namespace msw::host {

// Level 4: on body XML within 5% of level 5's size in two thirds of its
// time; level 6 takes half as long again for a tenth less.
inline constexpr int kZipDeflateLevel = 4;

enum class ZipMethod : uint16_t { stored = 0, deflated = 8 };

// Where the 32-bit fields of the format run out. An entry larger than this
// is refused (its size is unknown until its end, after its local header has
// gone out); an archive whose offsets or entry count pass these gets the
// ZIP64 records for them. Tests lower them to reach those paths.
struct ZipLimits {
  uint64_t maxEntryBytes = 0xFFFFFFFEu;  // uncompressed and compressed
  uint64_t maxOffset = 0xFFFFFFFEu;      // above it, offsets go in ZIP64 fields
  uint32_t maxEntries = 0xFFFEu;         // above it, the count goes in ZIP64
};

// Text held for a later entry, such as a header part, in pieces of about
// a MiB: it grows without copying what it holds.
class HeldText {
 public:
  // Where text is appended now; settle() after each paragraph's worth.
  std::string& back() {
    if (pieces_.empty()) pieces_.emplace_back();
    return pieces_.back();
  }
  void settle() {
    if (!pieces_.empty() && pieces_.back().size() >= kPieceBytes) {
      pieces_.emplace_back();
    }
  }
  bool empty() const {
    for (const std::string& piece : pieces_) {
      if (!piece.empty()) return false;
    }
    return true;
  }
  const std::vector<std::string>& pieces() const { return pieces_; }

 private:
  static constexpr size_t kPieceBytes = 1u << 20;
  std::vector<std::string> pieces_;
};

// An entry's content for addEntry: text of its own with large held text
// between, which goes in as it stands instead of being copied together.
class ZipContent {
 public:
  // Where the content's own text is appended now.
  std::string& text() { return own_.back(); }
  // `held` comes next; it must stay as it is until the entry is added.
  void hold(std::string_view held) {
    held_.push_back(held);
    own_.emplace_back();
  }
  void hold(const HeldText& held) {
    for (const std::string& piece : held.pieces()) hold(piece);
  }
  std::vector<std::string_view> pieces() const {
    std::vector<std::string_view> all;
    for (size_t i = 0; i < held_.size(); ++i) {
      all.push_back(own_[i]);
      all.push_back(held_[i]);
    }
    all.push_back(own_.back());
    return all;
  }

 private:
  std::deque<std::string> own_ = std::deque<std::string>(1);
  std::vector<std::string_view> held_;
};

class ZipWriter {
 public:
  explicit ZipWriter(Output& output, ZipLimits limits = {});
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
  };

  bool fail(std::string message);
  bool startEntry(std::string_view name, ZipMethod method, bool streamed);
  bool deflateInput(std::string_view bytes, int flush);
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
  std::string input_;    // bytes of the open entry not yet deflated
  z_stream zs_{};
  bool zsReady_ = false;
  bool entryOpen_ = false;
  bool finished_ = false;
};

}  // namespace msw::host
