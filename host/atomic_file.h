// Output files that appear whole or not at all: written under a temporary
// name beside the target and renamed over it when complete. A temporary file
// that is still open when the process is interrupted is removed by
// removePendingFiles(), which is safe to call from a signal handler.
#pragma once

#include <cstddef>
#include <string>

namespace msw::host {

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file for `target`; false with a reason.
  bool open(const std::string& target, std::string* error);
  bool write(const void* data, size_t size);
  // Closes and renames the file into place; false (and nothing left behind)
  // when a write failed or the rename does.
  bool commit(std::string* error);
  // Closes and removes the temporary file.
  void abort();
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  int slot_ = -1;
  bool failed_ = false;
  std::string target_;
  std::string temp_;
  std::string error_;
};

// Removes every temporary file still open; async-signal-safe.
void removePendingFiles();

// Writes a whole file through AtomicFile.
bool writeFileAtomically(const std::string& target, const void* data,
                         size_t size, std::string* error);

}  // namespace msw::host
