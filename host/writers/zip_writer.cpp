// The ZIP writer: local headers, deflate through zlib, data descriptors and
// the central directory, with ZIP64 records only where offsets demand them.
#include "host/writers/zip_writer.h"

#include <algorithm>
#include <cstring>

namespace msw::host {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kEndSignature = 0x06054b50;

constexpr uint16_t kFlagDataDescriptor = 1u << 3;
constexpr uint16_t kFlagUtf8Name = 1u << 11;
constexpr uint16_t kVersionDefault = 20;  // deflate, data descriptors
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kZip64ExtraTag = 0x0001;
constexpr uint16_t kDosTime = 0;              // 00:00:00
constexpr uint16_t kDosDate = (1u << 5) | 1;  // 1980-01-01

// Input is gathered to this size before deflate sees it, so that many
// small writes cost one deflate call; output goes to the Output in pieces
// of about this size.
constexpr size_t kChunkBytes = 64 * 1024;
// zlib counts in 32-bit words; larger pieces go in parts.
constexpr size_t kZlibPieceBytes = 1u << 30;

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}
void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v & 0xFFFFFFFFu));
  put32(out, static_cast<uint32_t>(v >> 32));
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
}

uint32_t crcOf(uint32_t crc, std::string_view bytes) {
  while (!bytes.empty()) {
    size_t n = std::min(bytes.size(), kZlibPieceBytes);
    crc = static_cast<uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uInt>(n)));
    bytes.remove_prefix(n);
  }
  return crc;
}

}  // namespace

ZipWriter::ZipWriter(Output& output, ZipLimits limits, unsigned deflateWorkers)
    : output_(output),
      limits_(limits),
      deflateWorkers_(deflateWorkers),
      streamedSink_(
          [this](std::string_view bytes) { return putStreamed(bytes); }) {}

ZipWriter::~ZipWriter() {
  if (zsReady_) deflateEnd(&zs_);
}

bool ZipWriter::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

bool ZipWriter::emit(const void* data, size_t size) {
  if (!ok()) return false;
  offset_ += size;
  if (size >= kChunkBytes) {
    // A large piece goes out from where it lies, not through a copy.
    if (!flushOutput()) return false;
    return output_.write(
               std::string_view(static_cast<const char*>(data), size)) ||
           fail("the package could not be written");
  }
  pending_.append(static_cast<const char*>(data), size);
  return pending_.size() < kChunkBytes || flushOutput();
}

bool ZipWriter::flushOutput() {
  if (pending_.empty()) return true;
  bool written = output_.write(pending_);
  pending_.clear();
  return written || fail("the package could not be written");
}

bool ZipWriter::startEntry(std::string_view name, ZipMethod method,
                           bool streamed) {
  if (!ok()) return false;
  if (finished_) return fail("an entry after the end of the package");
  if (entryOpen_) {
    return fail("entry \"" + std::string(name) + "\" begun while \"" +
                entries_.back().name + "\" is open");
  }
  if (name.empty() || name.size() > 0xFFFF ||
      name.find('\0') != std::string_view::npos) {
    return fail("an entry name that is empty, too long or holds a NUL");
  }
  if (!names_.insert(std::string(name)).second) {
    return fail("two entries named \"" + std::string(name) + "\"");
  }
  if (method == ZipMethod::deflated && !zsReady_) {
    // Raw deflate: ZIP keeps its own header and CRC.
    if (deflateInit2(&zs_, kZipDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      return fail("zlib could not start deflating");
    }
    zsReady_ = true;
  }
  Entry entry;
  entry.name = std::string(name);
  entry.method = method;
  entry.offset = offset_;
  if (streamed) entry.flags |= kFlagDataDescriptor;
  if (!isAscii(name)) entry.flags |= kFlagUtf8Name;
  entries_.push_back(std::move(entry));
  return true;
}

void ZipWriter::putLocalHeader(const Entry& entry, bool streamed) {
  std::string h;
  put32(h, kLocalHeaderSignature);
  put16(h, kVersionDefault);
  put16(h, entry.flags);
  put16(h, static_cast<uint16_t>(entry.method));
  put16(h, kDosTime);
  put16(h, kDosDate);
  // A streamed entry's CRC and sizes are in its data descriptor.
  put32(h, streamed ? 0 : entry.crc);
  put32(h, streamed ? 0 : static_cast<uint32_t>(entry.compressedSize));
  put32(h, streamed ? 0 : static_cast<uint32_t>(entry.size));
  put16(h, static_cast<uint16_t>(entry.name.size()));
  put16(h, 0);  // no extra field
  h += entry.name;
  emit(h.data(), h.size());
}

bool ZipWriter::putStreamed(std::string_view bytes) {
  Entry& entry = entries_.back();
  entry.compressedSize += bytes.size();
  return emit(bytes.data(), bytes.size());
}

bool ZipWriter::addEntry(std::string_view name, std::string_view data,
                         ZipMethod method) {
  return addEntry(name, std::span<const std::string_view>(&data, 1), method);
}

bool ZipWriter::addEntry(std::string_view name,
                         std::span<const std::string_view> pieces,
                         ZipMethod method) {
  uint64_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  if (total > limits_.maxEntryBytes) {
    return fail("entry \"" + std::string(name) +
                "\" is too large for the package");
  }
  if (!startEntry(name, method, false)) return false;
  Entry& entry = entries_.back();
  entry.size = total;
  for (std::string_view piece : pieces) entry.crc = crcOf(entry.crc, piece);
  if (method == ZipMethod::stored) {
    entry.compressedSize = total;
    putLocalHeader(entry, false);
    for (std::string_view piece : pieces) emit(piece.data(), piece.size());
    return ok();
  }
  // The local header needs the compressed size, so this entry is packed
  // whole first; whole entries are the small parts.
  Packed packed;
  if (!startPacked(packed, total)) return false;
  for (std::string_view piece : pieces) {
    if (!pack(packed, piece, Z_NO_FLUSH)) break;
  }
  pack(packed, {}, Z_FINISH);
  return putPacked(packed);
}

bool ZipWriter::addEntry(std::string_view name, ZipContent& content) {
  uint64_t total = content.size();
  if (total > limits_.maxEntryBytes) {
    return fail("entry \"" + std::string(name) +
                "\" is too large for the package");
  }
  if (!startEntry(name, ZipMethod::deflated, false)) return false;
  Packed packed;
  if (!startPacked(packed, total)) return false;
  Entry& entry = entries_.back();
  entry.size = total;
  bool given = content.replay([&](std::string_view piece) {
    entry.crc = crcOf(entry.crc, piece);
    return pack(packed, piece, Z_NO_FLUSH);
  });
  if (!given && ok()) {
    return fail("the held text of \"" + entry.name + "\" was lost");
  }
  pack(packed, {}, Z_FINISH);
  return putPacked(packed);
}

bool ZipWriter::addEntry(std::string_view name, HeldText& text) {
  if (!ok()) return false;
  if (!text.seal()) {
    return fail("zlib failed while deflating \"" + std::string(name) + "\"");
  }
  if (text.size() > limits_.maxEntryBytes ||
      text.packedSize() > limits_.maxEntryBytes) {
    return fail("entry \"" + std::string(name) +
                "\" is too large for the package");
  }
  if (!startEntry(name, ZipMethod::deflated, false)) return false;
  Entry& entry = entries_.back();
  entry.size = text.size();
  entry.crc = text.crc();
  entry.compressedSize = text.packedSize();
  putLocalHeader(entry, false);
  for (const std::string& piece : text.packed()) {
    emit(piece.data(), piece.size());
  }
  return ok();
}

// The packed bytes grow as deflate makes them, since text packs to a
// fraction of its bound.
bool ZipWriter::startPacked(Packed& packed, uint64_t size) {
  packed.bound = deflateBound(&zs_, static_cast<uLong>(size));
  if (packed.bound > 0xFFFFFFFFu) {
    return fail("entry \"" + entries_.back().name +
                "\" is too large to pack whole");
  }
  packed.bytes.assign(std::min<uint64_t>(packed.bound, kChunkBytes), '\0');
  return true;
}

// Deflates `bytes` into the packed bytes; false when zlib fails or the
// bound runs out. Deflate given nothing makes no progress, so empty input
// is passed over but for the finish.
bool ZipWriter::pack(Packed& packed, std::string_view bytes, int flush) {
  if (!ok()) return false;
  if (bytes.empty() && flush != Z_FINISH) return true;
  do {
    size_t n = std::min(bytes.size(), kZlibPieceBytes);
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs_.avail_in = static_cast<uInt>(n);
    bytes.remove_prefix(n);
    int rc = Z_OK;
    for (;;) {
      if (packed.made == packed.bytes.size()) {
        packed.bytes.resize(
            std::min<uint64_t>(packed.bound, 2 * packed.bytes.size()));
      }
      zs_.next_out =
          reinterpret_cast<Bytef*>(packed.bytes.data() + packed.made);
      zs_.avail_out = static_cast<uInt>(packed.bytes.size() - packed.made);
      rc = deflate(&zs_, bytes.empty() ? flush : Z_NO_FLUSH);
      packed.made = packed.bytes.size() - zs_.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK) {
        return fail("zlib failed while deflating \"" + entries_.back().name +
                    "\"");
      }
      if (zs_.avail_in == 0 && (flush != Z_FINISH || !bytes.empty())) break;
    }
  } while (!bytes.empty());
  return true;
}

bool ZipWriter::putPacked(Packed& packed) {
  if (!ok()) return false;
  Entry& entry = entries_.back();
  if (deflateReset(&zs_) != Z_OK) {
    return fail("zlib failed while deflating \"" + entry.name + "\"");
  }
  packed.bytes.resize(packed.made);
  if (packed.bytes.size() > limits_.maxEntryBytes) {
    return fail("entry \"" + entry.name + "\" is too large for the package");
  }
  entry.compressedSize = packed.bytes.size();
  putLocalHeader(entry, false);
  return emit(packed.bytes.data(), packed.bytes.size()) && ok();
}

bool ZipWriter::beginEntry(std::string_view name) {
  if (!startEntry(name, ZipMethod::deflated, true)) return false;
  if (blocks_ == nullptr) {
    blocks_ =
        std::make_unique<BlockDeflater>(kZipDeflateLevel, deflateWorkers_);
  }
  entryOpen_ = true;
  putLocalHeader(entries_.back(), true);
  return ok();
}

bool ZipWriter::write(std::string_view bytes) {
  if (!ok()) return false;
  if (!entryOpen_) return fail("bytes written outside an entry");
  Entry& entry = entries_.back();
  // A streamed entry past the 32-bit sizes gets ZIP64 ones at its end.
  entry.size += bytes.size();
  if (blocks_->write(bytes, streamedSink_)) return true;
  return fail("zlib failed while deflating \"" + entry.name + "\"");
}

bool ZipWriter::endEntry() {
  if (!ok()) return false;
  if (!entryOpen_) return fail("an entry ended that was not begun");
  if (!blocks_->finish(streamedSink_)) {
    return fail("zlib failed while deflating \"" + entries_.back().name + "\"");
  }
  entryOpen_ = false;
  Entry& entry = entries_.back();
  entry.crc = blocks_->crc();
  // Past the 32-bit fields, the descriptor's sizes are ZIP64's 8 bytes, and
  // the central directory gives them in the entry's ZIP64 field.
  entry.zip64Sizes = entry.size > limits_.maxEntryBytes ||
                     entry.compressedSize > limits_.maxEntryBytes;
  std::string d;
  put32(d, kDataDescriptorSignature);
  put32(d, entry.crc);
  if (entry.zip64Sizes) {
    put64(d, entry.compressedSize);
    put64(d, entry.size);
  } else {
    put32(d, static_cast<uint32_t>(entry.compressedSize));
    put32(d, static_cast<uint32_t>(entry.size));
  }
  return emit(d.data(), d.size()) && ok();
}

void ZipWriter::putCentralDirectory() {
  uint64_t start = offset_;
  for (const Entry& entry : entries_) {
    const bool zip64Offset = entry.offset > limits_.maxOffset;
    const bool zip64 = zip64Offset || entry.zip64Sizes;
    // The ZIP64 field holds, in this order, what does not fit its own.
    const uint16_t extra = static_cast<uint16_t>((entry.zip64Sizes ? 16 : 0) +
                                                 (zip64Offset ? 8 : 0));
    std::string h;
    put32(h, kCentralHeaderSignature);
    put16(h, kVersionZip64);  // made by: MS-DOS attributes, 4.5
    put16(h, zip64 ? kVersionZip64 : kVersionDefault);
    put16(h, entry.flags);
    put16(h, static_cast<uint16_t>(entry.method));
    put16(h, kDosTime);
    put16(h, kDosDate);
    put32(h, entry.crc);
    put32(h, entry.zip64Sizes ? 0xFFFFFFFFu
                              : static_cast<uint32_t>(entry.compressedSize));
    put32(h,
          entry.zip64Sizes ? 0xFFFFFFFFu : static_cast<uint32_t>(entry.size));
    put16(h, static_cast<uint16_t>(entry.name.size()));
    put16(h, zip64 ? static_cast<uint16_t>(4 + extra) : 0);  // extra field
    put16(h, 0);                                             // comment
    put16(h, 0);                                             // disk
    put16(h, 0);  // internal attributes
    put32(h, 0);  // external attributes
    put32(h, zip64Offset ? 0xFFFFFFFFu : static_cast<uint32_t>(entry.offset));
    h += entry.name;
    if (zip64) {
      put16(h, kZip64ExtraTag);
      put16(h, extra);
      if (entry.zip64Sizes) {
        put64(h, entry.size);
        put64(h, entry.compressedSize);
      }
      if (zip64Offset) put64(h, entry.offset);
    }
    if (!emit(h.data(), h.size())) return;
  }
  uint64_t size = offset_ - start;
  uint64_t count = entries_.size();
  bool zip64 = start > limits_.maxOffset || size > limits_.maxOffset ||
               count > limits_.maxEntries;
  std::string e;
  if (zip64) {
    uint64_t recordOffset = offset_;
    put32(e, kZip64EndSignature);
    put64(e, 44);  // the record's size after this field
    put16(e, kVersionZip64);
    put16(e, kVersionZip64);
    put32(e, 0);  // this disk
    put32(e, 0);  // the directory's disk
    put64(e, count);
    put64(e, count);
    put64(e, size);
    put64(e, start);
    put32(e, kZip64LocatorSignature);
    put32(e, 0);
    put64(e, recordOffset);
    put32(e, 1);  // disks
  }
  uint16_t count16 =
      count > limits_.maxEntries ? 0xFFFF : static_cast<uint16_t>(count);
  put32(e, kEndSignature);
  put16(e, 0);
  put16(e, 0);
  put16(e, count16);
  put16(e, count16);
  put32(e,
        size > limits_.maxOffset ? 0xFFFFFFFFu : static_cast<uint32_t>(size));
  put32(e,
        start > limits_.maxOffset ? 0xFFFFFFFFu : static_cast<uint32_t>(start));
  put16(e, 0);  // comment
  emit(e.data(), e.size());
}

bool ZipWriter::finish() {
  if (!ok()) return false;
  if (finished_) return fail("the package was finished twice");
  if (entryOpen_) {
    return fail("the package ended inside entry \"" + entries_.back().name +
                "\"");
  }
  finished_ = true;
  putCentralDirectory();
  return flushOutput() && ok();
}

// ---------------------------------------------------------------------------
// Held text.

HeldText::HeldText() = default;

HeldText::~HeldText() {
  if (zs_ != nullptr) {
    deflateEnd(zs_);
    delete zs_;
  }
}

HeldText::HeldText(HeldText&& other) noexcept { *this = std::move(other); }

HeldText& HeldText::operator=(HeldText&& other) noexcept {
  if (this == &other) return *this;
  if (zs_ != nullptr) {
    deflateEnd(zs_);
    delete zs_;
  }
  tail_ = std::move(other.tail_);
  packed_ = std::move(other.packed_);
  size_ = other.size_;
  packedSize_ = other.packedSize_;
  crc_ = other.crc_;
  zs_ = other.zs_;  // zlib's state points at the stream, which stays put
  sealed_ = other.sealed_;
  failed_ = other.failed_;
  other.tail_.clear();
  other.packed_.clear();
  other.size_ = 0;
  other.packedSize_ = 0;
  other.crc_ = 0;
  other.zs_ = nullptr;
  other.sealed_ = other.failed_ = false;
  return *this;
}

bool HeldText::pack(bool finish) {
  if (failed_ || sealed_) return !failed_;
  if (zs_ == nullptr) {
    // The writer's own settings, so that the packed text is the entry's.
    zs_ = new z_stream{};
    if (deflateInit2(zs_, kZipDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      delete zs_;
      zs_ = nullptr;
      failed_ = true;
      return false;
    }
  }
  crc_ = crcOf(crc_, tail_);
  zs_->next_in = reinterpret_cast<Bytef*>(tail_.data());
  zs_->avail_in = static_cast<uInt>(tail_.size());
  unsigned char buffer[16 * 1024];
  int rc = Z_OK;
  do {
    zs_->next_out = buffer;
    zs_->avail_out = sizeof buffer;
    rc = deflate(zs_, finish ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) {
      failed_ = true;
      return false;
    }
    keep(buffer, sizeof buffer - zs_->avail_out);
  } while (finish ? rc != Z_STREAM_END
                  : zs_->avail_in != 0 || zs_->avail_out == 0);
  size_ += tail_.size();
  std::string().swap(tail_);
  if (finish) {
    deflateEnd(zs_);
    delete zs_;
    zs_ = nullptr;
    sealed_ = true;
  }
  return true;
}

void HeldText::keep(const unsigned char* bytes, size_t size) {
  packedSize_ += size;
  while (size > 0) {
    if (packed_.empty() || packed_.back().size() == kChunkBytes) {
      packed_.emplace_back().reserve(kChunkBytes);
    }
    std::string& piece = packed_.back();
    size_t n = std::min(size, kChunkBytes - piece.size());
    piece.append(reinterpret_cast<const char*>(bytes), n);
    bytes += n;
    size -= n;
  }
}

bool HeldText::seal() { return pack(true); }

bool HeldText::replay(const std::function<bool(std::string_view)>& piece) {
  if (!seal()) return false;
  z_stream in{};
  if (inflateInit2(&in, -MAX_WBITS) != Z_OK) return false;
  std::string chunk(kChunkBytes, '\0');
  uint64_t given = 0;
  size_t next = 0;  // the packed piece inflate takes next
  int rc = Z_OK;
  bool good = true;
  while (good && rc != Z_STREAM_END) {
    if (in.avail_in == 0 && next < packed_.size()) {
      std::string& packedPiece = packed_[next++];
      in.next_in = reinterpret_cast<Bytef*>(packedPiece.data());
      in.avail_in = static_cast<uInt>(packedPiece.size());
    }
    in.next_out = reinterpret_cast<Bytef*>(chunk.data());
    in.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&in, Z_NO_FLUSH);
    size_t n = chunk.size() - in.avail_out;
    given += n;
    // Z_OK made progress; anything else but the end is damage or a
    // stream cut short.
    good = (rc == Z_OK || rc == Z_STREAM_END) &&
           (n == 0 || piece(std::string_view(chunk.data(), n)));
  }
  inflateEnd(&in);
  return good && given == size_;
}

uint64_t ZipContent::size() const {
  uint64_t total = 0;
  for (const Part& part : parts_) {
    total += part.own.size();
    if (part.held != nullptr) total += part.held->size();
  }
  return total;
}

bool ZipContent::replay(const std::function<bool(std::string_view)>& piece) {
  for (Part& part : parts_) {
    if (!part.own.empty() && !piece(part.own)) return false;
    if (part.held != nullptr && !part.held->replay(piece)) return false;
  }
  return true;
}

}  // namespace msw::host
