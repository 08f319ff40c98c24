// Output files that appear whole or not at all. On Linux the file is made
// without a name in the target's directory and linked in when complete;
// where that is refused (and on other systems) it is written under a short
// registered temporary name beside the target and renamed over it.
//
// Interrupts: abandonFiles(), called from a signal handler on the way out,
// stops every later create or rename, waits for those under way and
// removes the named temporary files still open. The handler must run on a
// thread that does not itself create files (mswconv's main thread).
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
  // `replacing`: the caller has just seen `target` exist, so the commit
  // goes straight to replacing it rather than first trying to link a new
  // name (either way it ends the same).
  bool open(const std::string& target, std::string* error,
            bool replacing = false);
  bool write(const void* data, size_t size);
  // Closes and puts the file in place; false (and nothing left behind) when
  // a write failed or the rename does.
  bool commit(std::string* error);
  // As commit(), but never replaces a file that has the target's name: then
  // nothing is put in place and `existed` is set.
  bool commitIfAbsent(std::string* error, bool* existed);
  // Closes and removes the temporary file.
  void abort();
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  bool openNamed(const std::string& directory);
  bool commitNameless();
  bool commitNamed();

  int fd_ = -1;
  int slot_ = -1;
  bool nameless_ = false;
  bool replacing_ = false;
  bool keepExisting_ = false;
  bool existed_ = false;
  bool failed_ = false;
  std::string target_;
  std::string temp_;
  std::string error_;
};

// Removes every named temporary file still open; async-signal-safe.
void removePendingFiles();

// For a signal handler that ends the process: no file is created, linked or
// renamed after it returns, and the pending ones are removed.
// Async-signal-safe.
void abandonFiles();

// A folder being built whole (a bag's staging folder): an interrupt removes
// it and everything in it, after the files under way. One at a time;
// keepFolder() ends the registration once the folder is in place or gone.
void removeFolderOnInterrupt(const std::string& path);
void keepFolder();

// Removes `path` and everything below it without following links, with
// async-signal-safe calls only; false when something could not be removed.
bool removeFolderTree(const char* path);

// Writes a whole file through AtomicFile.
bool writeFileAtomically(const std::string& target, const void* data,
                         size_t size, std::string* error);

// A scratch file for reading and writing that has no name (or loses it at
// once), in $TMPDIR or the system's temporary directory; -1 with a reason.
// Nothing of it outlives the process.
int openScratchFile(std::string* error);

}  // namespace msw::host
