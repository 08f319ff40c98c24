// Where a conversion's bytes go: standard output, an output file, or a
// scratch file that holds them until they may go out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/atomic_file.h"
#include "host/renderer.h"

namespace msw::cli {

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

// Output held for standard output until the ones before it are written: in
// a nameless scratch file, so that memory does not grow with the output.
class SpoolOutput : public host::Output {
 public:
  SpoolOutput() = default;
  ~SpoolOutput() override { close(); }
  SpoolOutput(const SpoolOutput&) = delete;
  SpoolOutput& operator=(const SpoolOutput&) = delete;

  bool open(std::string* error);
  bool write(std::string_view bytes) override;
  bool finish() { return drain(); }
  // Copies everything written to standard output.
  bool copyToStdout(std::string* error);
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
// converted: a conversion that fails leaves none of them behind.
class ObjectStash {
 public:
  ObjectStash() = default;
  ~ObjectStash();
  ObjectStash(const ObjectStash&) = delete;
  ObjectStash& operator=(const ObjectStash&) = delete;

  bool save(const std::string& path, std::span<const uint8_t> data,
            std::string* error);
  // Writes every object into `directory`; on failure the ones written are
  // removed again.
  bool commit(const std::string& directory, std::string* error);
  // Takes back the objects of a conversion that failed after all.
  void undo();

 private:
  struct Held {
    std::string path;
    uint64_t size;
  };
  int fd_ = -1;
  std::vector<Held> objects_;
  std::vector<std::string> written_;
};

}  // namespace msw::cli
