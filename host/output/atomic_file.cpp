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
#include <dirent.h>
#include <unistd.h>
#define MSW_GETPID getpid
#endif
#ifdef __linux__
#include <sys/syscall.h>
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

// The folder an interrupt removes, and the path the removal walks with:
// fixed storage, as for the slots.
constinit char g_folder[kPathBytes] = {};
std::atomic<int> g_folderSet{0};
constinit char g_walk[kPathBytes] = {};

// Removes one entry of the folder open as `dir` (path `parent`): a file or
// an empty folder at once; true in `descend` for a folder that has entries.
bool removeEntry(const char* parent, const char* name, bool& descend) {
  descend = false;
  size_t len = std::strlen(parent);
  size_t nameLen = std::strlen(name);
  if (len + 1 + nameLen >= kPathBytes) return false;
  char* at = g_walk + len;
  if (parent != g_walk) std::memcpy(g_walk, parent, len);
  at[0] = '/';
  std::memcpy(at + 1, name, nameLen + 1);
#ifdef _WIN32
  DWORD attributes = GetFileAttributesA(g_walk);
  const bool folder = attributes != INVALID_FILE_ATTRIBUTES &&
                      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  if (!folder) {
    const bool ok = DeleteFileA(g_walk) != 0 || RemoveDirectoryA(g_walk) != 0;
    at[0] = '\0';
    return ok;
  }
  if (RemoveDirectoryA(g_walk) != 0) {
    at[0] = '\0';
    return true;
  }
#else
  struct stat st {};
  if (::lstat(g_walk, &st) != 0) {
    at[0] = '\0';
    return errno == ENOENT;
  }
  if (!S_ISDIR(st.st_mode)) {
    const bool ok = ::unlink(g_walk) == 0;
    at[0] = '\0';
    return ok;
  }
  if (::rmdir(g_walk) == 0) {
    at[0] = '\0';
    return true;
  }
#endif
  descend = true;  // g_walk now names the folder
  return true;
}

// The first entry of folder g_walk other than "." and "..", copied into
// `name`; false when it has none (or cannot be read).
bool firstEntry(char* name, size_t room) {
#ifdef _WIN32
  size_t len = std::strlen(g_walk);
  if (len + 3 >= kPathBytes) return false;
  std::memcpy(g_walk + len, "/*", 3);
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(g_walk, &found);
  g_walk[len] = '\0';
  if (h == INVALID_HANDLE_VALUE) return false;
  bool got = false;
  do {
    const char* n = found.cFileName;
    if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
    if (std::strlen(n) < room) {
      std::memcpy(name, n, std::strlen(n) + 1);
      got = true;
    }
    break;
  } while (FindNextFileA(h, &found) != 0);
  FindClose(h);
  return got;
#elif defined(__linux__)
  int fd = ::open(g_walk, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(8) char entries[4096];
  bool got = false;
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, entries, sizeof entries);
    if (n <= 0) break;
    for (long at = 0; at < n && !got;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
      unsigned short reclen = 0;
      std::memcpy(&reclen, entries + at + 16, sizeof reclen);
      const char* n2 = entries + at + 19;
      if (std::strcmp(n2, ".") != 0 && std::strcmp(n2, "..") != 0 &&
          std::strlen(n2) < room) {
        std::memcpy(name, n2, std::strlen(n2) + 1);
        got = true;
      }
      at += reclen;
    }
    if (got) break;
  }
  ::close(fd);
  return got;
#else
  DIR* dir = ::opendir(g_walk);
  if (dir == nullptr) return false;
  bool got = false;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
      continue;
    if (std::strlen(e->d_name) < room) {
      std::memcpy(name, e->d_name, std::strlen(e->d_name) + 1);
      got = true;
    }
    break;
  }
  ::closedir(dir);
  return got;
#endif
}

}  // namespace

bool removeFolderTree(const char* path) {
  const size_t rootLen = std::strlen(path);
  if (rootLen == 0 || rootLen >= kPathBytes) return false;
  if (path != g_walk) std::memcpy(g_walk, path, rootLen + 1);
  char name[512];
  // Depth first, one entry at a time, without memory of its own: each
  // folder is read again after each removal until it is empty.
  for (;;) {
    if (firstEntry(name, sizeof name)) {
      bool descend = false;
      if (!removeEntry(g_walk, name, descend)) return false;
      continue;  // g_walk is the same folder, or the one entered
    }
#ifdef _WIN32
    const bool removed = RemoveDirectoryA(g_walk) != 0;
#else
    const bool removed = ::rmdir(g_walk) == 0 || errno == ENOENT;
#endif
    if (!removed) return false;
    size_t len = std::strlen(g_walk);
    if (len <= rootLen) return true;
    while (len > rootLen && g_walk[len] != '/') --len;
    g_walk[len] = '\0';
  }
}

void removeFolderOnInterrupt(const std::string& path) {
  if (path.size() >= kPathBytes) return;
  g_folderSet.store(0);
  std::memcpy(g_folder, path.c_str(), path.size() + 1);
  g_folderSet.store(1);
}

void keepFolder() { g_folderSet.store(0); }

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
  if (g_folderSet.exchange(0) == 1) removeFolderTree(g_folder);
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
