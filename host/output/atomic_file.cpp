// Whole-or-nothing output files and nameless scratch files.
#include "host/output/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#define MSW_GETPID _getpid
#else
#include <unistd.h>
#define MSW_GETPID getpid
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace msw::host {

namespace {

// The registry of named temporary files, for the interrupt handler: fixed
// storage, so the handler touches nothing that could be mid-allocation.
constexpr int kSlots = 256;
constexpr size_t kPathBytes = 4096;
// Zero from the start, with no code run to make it so: touching a megabyte
// of slots at start-up would cost every run, even one that names no file.
struct Slot {
  std::atomic<int> used{0};
  char path[kPathBytes] = {};
};
constinit Slot g_slots[kSlots];
std::atomic<unsigned> g_counter{0};

// Set once the process is on its way out after a signal.
std::atomic<bool> g_abandoned{false};
// Threads between deciding to give a file a name and having it registered
// or in place; the handler waits for them.
std::atomic<int> g_naming{0};

// Brackets one create, link or rename. The counter goes up before the flag
// is read and the handler sets the flag before it reads the counter, so
// either the thread sees the flag and names nothing, or the handler waits.
class NamingSection {
 public:
  NamingSection() { g_naming.fetch_add(1); }
  ~NamingSection() { g_naming.fetch_sub(1); }
  NamingSection(const NamingSection&) = delete;
  NamingSection& operator=(const NamingSection&) = delete;
  bool allowed() const { return !g_abandoned.load(); }
};

int claimSlot(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    // 2 = being written; the handler only trusts 1.
    if (g_slots[i].used.compare_exchange_strong(expected, 2)) {
      std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
      g_slots[i].used.store(1);
      return i;
    }
  }
  return -1;
}

void releaseSlot(int slot) {
  if (slot >= 0) g_slots[slot].used.store(0);
}

int unlinkPath(const char* path) {
#ifdef _WIN32
  return _unlink(path);
#else
  return unlink(path);
#endif
}

bool renameOver(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

std::string directoryOf(const std::string& target) {
  size_t slash = target.find_last_of("/\\");
  return slash == std::string::npos ? "" : target.substr(0, slash + 1);
}

// Short whatever the target is called, so that a target name near the
// file system's limit still has a temporary name that fits.
std::string temporaryNameIn(const std::string& directory) {
  return directory + ".mswconv-" + std::to_string(MSW_GETPID()) + "-" +
         std::to_string(g_counter.fetch_add(1)) + ".tmp";
}

#ifdef __linux__
// Lets tests take the path of systems without nameless files.
bool namedOnly() {
  const char* value = std::getenv("MSW_NAMED_TEMPORARIES");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// The file systems that cannot make nameless files say so in one of these.
bool namelessRefused(int code) {
  return code == EOPNOTSUPP || code == EISDIR || code == EINVAL;
}

// linkat() of a nameless file by its descriptor needs /proc; asked once,
// not for every file of a batch.
bool canLinkNameless() {
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}

std::string descriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}
#endif

uint64_t millisecondsNow() {
#ifdef _WIN32
  return GetTickCount64();
#else
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 +
         static_cast<uint64_t>(now.tv_nsec) / 1000000;
#endif
}

}  // namespace

void removePendingFiles() {
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].used.load() == 1) unlinkPath(g_slots[i].path);
  }
}

void abandonFiles() {
  g_abandoned.store(true);
  // A create or rename takes microseconds; the bound only keeps a hung
  // file system from holding the process.
  const uint64_t start = millisecondsNow();
  while (g_naming.load() > 0 && millisecondsNow() - start < 2000) {
  }
  removePendingFiles();
}

AtomicFile::~AtomicFile() { abort(); }

bool AtomicFile::open(const std::string& target, std::string* error,
                      bool replacing) {
  abort();
  target_ = target;
  replacing_ = replacing;
  failed_ = false;
  nameless_ = false;
  error_.clear();
  const std::string directory = directoryOf(target);
#ifdef __linux__
  if (!namedOnly() && canLinkNameless()) {
    NamingSection section;
    if (!section.allowed()) {
      error_ = "cannot create " + target + ": interrupted";
      if (error != nullptr) *error = error_;
      return false;
    }
    fd_ = ::open(directory.empty() ? "." : directory.c_str(),
                 O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      nameless_ = true;
      return true;
    }
    int code = errno;
    if (!namelessRefused(code)) {
      error_ = "cannot create " + target + ": " + std::strerror(code);
      if (error != nullptr) *error = error_;
      return false;
    }
  }
#endif
  if (!openNamed(directory)) {
    if (error_.empty()) error_ = "cannot create " + target;
    if (error != nullptr) *error = error_;
    return false;
  }
  return true;
}

bool AtomicFile::openNamed(const std::string& directory) {
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    NamingSection section;
    if (!section.allowed()) {
      error_ = "cannot create " + target_ + ": interrupted";
      return false;
    }
    temp_ = temporaryNameIn(directory);
    // Registered before it exists, so an interrupt between the two still
    // finds it.
    slot_ = claimSlot(temp_);
    if (slot_ < 0) {
      error_ = "cannot create " + target_ + ": too many files at once";
      return false;
    }
    fd_ = ::open(temp_.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      int code = errno;
      releaseSlot(slot_);
      slot_ = -1;
      if (code != EEXIST) {
        error_ = "cannot create " + target_ + ": " + std::strerror(code);
        return false;
      }
    }
  }
  return fd_ >= 0;
}

bool AtomicFile::write(const void* data, size_t size) {
  if (fd_ < 0 || failed_) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    unsigned chunk =
        size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    auto n = ::write(fd_, p, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      error_ = "cannot write " + target_ + ": " + std::strerror(errno);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool AtomicFile::commit(std::string* error) {
  if (fd_ < 0) {
    if (error != nullptr) *error = error_.empty() ? "no file open" : error_;
    return false;
  }
  bool ok = nameless_ ? commitNameless() : commitNamed();
  if (!ok && error != nullptr) *error = error_;
  return ok;
}

bool AtomicFile::commitIfAbsent(std::string* error, bool* existed) {
  keepExisting_ = true;
  replacing_ = false;
  existed_ = false;
  bool ok = commit(error);
  keepExisting_ = false;
  if (existed != nullptr) *existed = existed_;
  return ok;
}

bool AtomicFile::commitNameless() {
#ifdef __linux__
  bool linked = false;
  if (!failed_) {
    NamingSection section;
    const std::string self = descriptorPath(fd_);
    if (!section.allowed()) {
      failed_ = true;
      error_ = "cannot write " + target_ + ": interrupted";
    } else if (!replacing_ && linkat(AT_FDCWD, self.c_str(), AT_FDCWD,
                                     target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      linked = true;
    } else if (!replacing_ && errno != EEXIST) {
      failed_ = true;
      error_ = "cannot put the output in place as " + target_ + ": " +
               std::strerror(errno);
    } else if (keepExisting_) {
      failed_ = existed_ = true;
      error_ = target_ + " exists";
    } else {
      // A link cannot replace a file: link under a short name, then rename
      // that over the old one.
      for (int attempt = 0; attempt < 16 && !linked && !failed_; ++attempt) {
        temp_ = temporaryNameIn(directoryOf(target_));
        slot_ = claimSlot(temp_);
        if (slot_ < 0) {
          failed_ = true;
          error_ = "cannot write " + target_ + ": too many files at once";
        } else if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_.c_str(),
                          AT_SYMLINK_FOLLOW) == 0) {
          linked = renameOver(temp_, target_);
          if (!linked) {
            failed_ = true;
            error_ = "cannot rename the output into place as " + target_ +
                     ": " + std::strerror(errno);
            unlinkPath(temp_.c_str());
          }
        } else if (errno != EEXIST) {
          failed_ = true;
          error_ = "cannot put the output in place as " + target_ + ": " +
                   std::strerror(errno);
        }
        releaseSlot(slot_);
        slot_ = -1;
      }
    }
  }
  if (::close(fd_) != 0 && !failed_) {
    failed_ = true;
    error_ = "cannot write " + target_ + ": " + std::strerror(errno);
    // What was linked may not hold what was written.
    if (linked) unlinkPath(target_.c_str());
  }
  fd_ = -1;
  return !failed_;
#else
  return false;
#endif
}

bool AtomicFile::commitNamed() {
  if (::close(fd_) != 0 && !failed_) {
    failed_ = true;
    error_ = "cannot write " + target_ + ": " + std::strerror(errno);
  }
  fd_ = -1;
  {
    NamingSection section;
    if (!failed_ && !section.allowed()) {
      failed_ = true;
      error_ = "cannot write " + target_ + ": interrupted";
    }
    if (!failed_ && keepExisting_) {
      // A new name only: a link fails where the name is taken, where a
      // rename would replace it.
#ifdef _WIN32
      const bool placed = MoveFileExA(temp_.c_str(), target_.c_str(), 0) != 0;
      const bool taken = !placed && (GetLastError() == ERROR_ALREADY_EXISTS ||
                                     GetLastError() == ERROR_FILE_EXISTS);
#else
      bool placed = ::link(temp_.c_str(), target_.c_str()) == 0;
      bool taken = !placed && errno == EEXIST;
      if (!placed && (errno == EPERM || errno == ENOTSUP ||
                      errno == EOPNOTSUPP || errno == ENOSYS)) {
        // No hard links here: a look, then the rename.
        struct stat there {};
        taken = ::lstat(target_.c_str(), &there) == 0;
        placed = !taken && renameOver(temp_, target_);
      }
#endif
      if (!placed) {
        failed_ = true;
        existed_ = taken;
        error_ = taken ? target_ + " exists"
                       : "cannot put the output in place as " + target_ + ": " +
                             std::strerror(errno);
      } else {
        unlinkPath(temp_.c_str());
      }
    } else if (!failed_ && !renameOver(temp_, target_)) {
      failed_ = true;
      error_ = "cannot rename the output into place as " + target_ + ": " +
               std::strerror(errno);
    }
    if (failed_) unlinkPath(temp_.c_str());
    releaseSlot(slot_);
    slot_ = -1;
  }
  return !failed_;
}

void AtomicFile::abort() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    if (!nameless_) unlinkPath(temp_.c_str());
  }
  releaseSlot(slot_);
  slot_ = -1;
}

bool writeFileAtomically(const std::string& target, const void* data,
                         size_t size, std::string* error) {
  AtomicFile file;
  if (!file.open(target, error)) return false;
  if (!file.write(data, size)) {
    if (error != nullptr) *error = file.error();
    return false;
  }
  return file.commit(error);
}

int openScratchFile(std::string* error) {
  std::string directory;
#ifdef _WIN32
  char buffer[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof buffer, buffer);
  if (n > 0 && n < sizeof buffer) directory.assign(buffer, n);
#else
  const char* tmp = std::getenv("TMPDIR");
  directory = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
#endif
  if (!directory.empty() && directory.back() != '/' &&
      directory.back() != '\\') {
    directory += '/';
  }
#ifdef __linux__
  if (!namedOnly()) {
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (!namelessRefused(errno)) {
      if (error != nullptr) {
        *error = "cannot make a temporary file in " + directory + ": " +
                 std::strerror(errno);
      }
      return -1;
    }
  }
#endif
  for (int attempt = 0; attempt < 16; ++attempt) {
    NamingSection section;
    if (!section.allowed()) break;
    std::string name = temporaryNameIn(directory);
#ifdef _WIN32
    // Windows removes it when the last handle goes, however the process
    // ends.
    int fd = _open(name.c_str(),
                   _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY,
                   _S_IREAD | _S_IWRITE);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
#else
    int slot = claimSlot(name);
    if (slot < 0) break;
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int code = errno;
    if (fd >= 0) unlinkPath(name.c_str());
    releaseSlot(slot);
    if (fd >= 0) return fd;
    if (code != EEXIST) {
      errno = code;
      break;
    }
#endif
  }
  if (error != nullptr) {
    *error = "cannot make a temporary file in " + directory + ": " +
             std::strerror(errno);
  }
  return -1;
}

}  // namespace msw::host
