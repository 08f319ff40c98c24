// Where a conversion's bytes go: standard output, an output file, or a
// scratch file that holds them until they may go out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/output/atomic_file.h"
#include "host/output/sha256.h"
#include "host/writers/writer.h"

namespace msw::cli {

// A file a conversion wrote: an output or an extracted object.
struct Written {
  std::string path;  // "-" for standard output
  uint64_t size = 0;
  std::string sha256;  // "" when not asked for
  std::string mediaType;
};

// Writes standard output and says why it could not. Each piece is flushed:
// a full disk or a closed pipe shows now, not at exit when no one checks.
bool writeStdout(std::string_view bytes, std::string* error);

class StdoutOutput : public host::Output {
 public:
  bool write(std::string_view bytes) override {
    return writeStdout(bytes, &error);
  }
  std::string error;
};

class FileOutput : public host::Output {
 public:
  explicit FileOutput(host::AtomicFile& file) : file_(file) {}
  bool write(std::string_view bytes) override {
    return file_.write(bytes.data(), bytes.size());
  }

 private:
  host::AtomicFile& file_;
};

// Passes everything on to another output, counting and hashing it, so that
// what was written can be described without reading it back.
class HashedOutput : public host::Output {
 public:
  explicit HashedOutput(host::Output& next) : next_(next) {}
  bool write(std::string_view bytes) override {
    if (!next_.write(bytes)) return false;
    hash_.update(bytes);
    size_ += bytes.size();
    return true;
  }
  uint64_t size() const { return size_; }
  std::string sha256() { return hash_.finalHex(); }

 private:
  host::Output& next_;
  host::Sha256 hash_;
  uint64_t size_ = 0;
};

// Output held for standard output until the ones before it are written: in
// memory up to kBufferBytes, past that in a nameless scratch file, so that
// memory does not grow with the output.
class SpoolOutput : public host::Output {
 public:
  SpoolOutput() = default;
  ~SpoolOutput() override { close(); }
  SpoolOutput(const SpoolOutput&) = delete;
  SpoolOutput& operator=(const SpoolOutput&) = delete;

  bool open(std::string* error);
  bool write(std::string_view bytes) override;
  // Everything written is held; false when some of it could not be.
  bool finish();
  // Copies everything written to standard output.
  bool copyToStdout(std::string* error);
  // Copies everything written to `out`; false, with a reason when the
  // held bytes could not be read back (`out` keeps its own).
  bool copyTo(host::Output& out, std::string* error);
  void close();
  const std::string& error() const { return error_; }

 private:
  static constexpr size_t kBufferBytes = 1 << 16;

  bool drain();
  bool writeAll(std::string_view bytes);

  int fd_ = -1;
  std::string pending_;
  std::string error_;
};

// Extracted objects wait in a scratch file until their document has
// converted, then go into a folder that appears with the document's output:
// a conversion that fails or is interrupted leaves none of them behind.
class ObjectStash {
 public:
  // `describe`: keep each object's SHA-256 and media type.
  explicit ObjectStash(bool describe) : describe_(describe) {}
  ~ObjectStash();
  ObjectStash(const ObjectStash&) = delete;
  ObjectStash& operator=(const ObjectStash&) = delete;

  bool save(const std::string& path, std::span<const uint8_t> data,
            std::string* error);
  // Writes every object into `folder`, made for `directory`, where the
  // commit of the document's output puts them.
  bool stage(const std::string& directory, host::AtomicFolder& folder,
             std::string* error);
  // The objects held, as they are or will be written.
  const std::vector<Written>& objects() const { return objects_; }
  // Whether a file already has one of the objects' names.
  bool anyExists() const;

 private:
  bool describe_;
  int fd_ = -1;
  std::vector<Written> objects_;
};

}  // namespace msw::cli
