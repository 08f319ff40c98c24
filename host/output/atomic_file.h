// Output files that appear whole or not at all. On Linux the file is made
// without a name in the target's directory and linked in when complete;
// where that is refused (and on other systems) it is written under a short
// registered temporary name beside the target and renamed over it.
//
// Only regular files are replaced. A target that is a device, a FIFO or a
// socket is opened and written in place, as a stream; a symbolic link is
// followed and the file it names replaced in that file's own directory, the
// link kept.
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
  // Written in place (a device, FIFO or socket): what was written stays
  // written whatever happens after.
  bool streaming() const { return streaming_; }

 private:
  friend bool commitWithFolder(AtomicFile&, class AtomicFolder&, std::string*,
                               bool*);
  bool openNamed(const std::string& directory);
  bool commitNameless();
  bool commitNamed();
  // Inside a section that already holds off interrupts.
  bool allowed(bool sectionAllowed) const { return sectionAllowed || held_; }

  int fd_ = -1;
  int slot_ = -1;
  bool nameless_ = false;
  bool replacing_ = false;
  bool streaming_ = false;
  bool held_ = false;
  bool keepExisting_ = false;
  bool existed_ = false;
  bool failed_ = false;
  std::string target_;  // as the caller named it, for messages
  std::string place_;   // where the file goes, links followed
  std::string temp_;
  std::string error_;
};

// A folder of files that appears whole or not at all: made under a short
// registered temporary name beside the target and filled there, then
// renamed into place; into a folder that is there already its files are
// moved one by one, as one step for an interrupt. An interrupt removes the
// temporary folder with what is in it.
class AtomicFolder {
 public:
  AtomicFolder() = default;
  ~AtomicFolder();
  AtomicFolder(const AtomicFolder&) = delete;
  AtomicFolder& operator=(const AtomicFolder&) = delete;

  // Makes the temporary folder for `target`, whose parent must exist;
  // false with a reason.
  bool open(const std::string& target, std::string* error);
  bool isOpen() const { return slot_ >= 0; }
  // Where the files go until the commit.
  const std::string& path() const { return temp_; }
  bool commit(std::string* error);
  // Removes the temporary folder and its files.
  void abort();

 private:
  friend bool commitWithFolder(AtomicFile&, AtomicFolder&, std::string*, bool*);
  bool place(std::string* error);

  int slot_ = -1;
  std::string target_;
  std::string place_;
  std::string temp_;
};

// Puts `file` in place and then `folder`, so that an interrupt finds both
// or neither; when the folder cannot follow, the file is removed again.
// With `existed`, as commitIfAbsent(): nothing replaces a file with the
// output's name, and `existed` says when that stopped it.
bool commitWithFolder(AtomicFile& file, AtomicFolder& folder,
                      std::string* error, bool* existed = nullptr);

// Where writing to `path` lands: symbolic links followed to the name they
// end at (which need not exist); `path` itself when it is no link. False
// with a reason for a loop of links.
bool followLinks(const std::string& path, std::string& place,
                 std::string* error);

// Removes every named temporary file and folder still open;
// async-signal-safe.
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
