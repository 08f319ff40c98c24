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
#include <filesystem>
#include <vector>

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
// used: 0 free, 2 being written, 1 a file, 3 a folder.
constexpr int kFileSlot = 1;
constexpr int kFolderSlot = 3;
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

int claimSlot(const std::string& path, int kind = kFileSlot) {
  if (path.size() >= kPathBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    // 2 = being written; the handler only trusts 1.
    if (g_slots[i].used.compare_exchange_strong(expected, 2)) {
      std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
      g_slots[i].used.store(kind);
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
#ifdef _WIN32
  size_t slash = target.find_last_of("/\\");
#else
  // On POSIX a backslash is an ordinary character of a name.
  size_t slash = target.rfind('/');
#endif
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

// Not async-signal-safe: for a folder given up on the way.
void removeFolderNow(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

bool isLink(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
#endif
}

}  // namespace

bool followLinks(const std::string& path, std::string& place,
                 std::string* error) {
  place = path;
#ifndef _WIN32
  // As many as the system itself follows.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(place.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return true;
    }
    std::string to(
        static_cast<size_t>(info.st_size > 0 ? info.st_size : 0) + 256, '\0');
    ssize_t n = ::readlink(place.c_str(), to.data(), to.size());
    if (n < 0 || static_cast<size_t>(n) >= to.size()) {
      if (error != nullptr) {
        *error = "cannot follow the link " + place + ": " +
                 std::strerror(n < 0 ? errno : ENAMETOOLONG);
      }
      return false;
    }
    to.resize(static_cast<size_t>(n));
    place = to.front() == '/' ? to : directoryOf(place) + to;
  }
  if (error != nullptr) {
    *error = "cannot follow the link " + path + ": " + std::strerror(ELOOP);
  }
  return false;
#else
  (void)error;
  return true;
#endif
}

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
    const int used = g_slots[i].used.load();
    if (used == kFileSlot) unlinkPath(g_slots[i].path);
    if (used == kFolderSlot) removeFolderTree(g_slots[i].path);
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
  streaming_ = false;
  held_ = false;
  error_.clear();
  auto fail = [&](std::string reason) {
    error_ = std::move(reason);
    if (error != nullptr) *error = error_;
    return false;
  };
#ifndef _WIN32
  // A device, FIFO or socket is written in place: replacing it with a file
  // would take it from whatever reads it. (Opening a FIFO waits for its
  // reader, as any writer of it does.)
  // One look at the name tells most cases: no name (nothing to follow or
  // write in place), or no link (what it is, it is itself). Only a link
  // takes the looks through it. Each look at a name the directory does not
  // have waits on that directory, as every create in it does.
  struct stat info {};
  const bool named = ::lstat(target.c_str(), &info) == 0;
  const bool link = named && S_ISLNK(info.st_mode);
  if (link && ::stat(target.c_str(), &info) != 0) info.st_mode = S_IFREG;
  if (named && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
      return fail("cannot write " + target + ": " + std::strerror(errno));
    }
    streaming_ = true;
    return true;
  }
  std::string reason;
  if (!link) {
    place_ = target;
  } else if (!followLinks(target, place_, &reason)) {
    return fail(reason);
  }
#else
  std::string reason;
  if (!followLinks(target, place_, &reason)) return fail(reason);
#endif
  // A link is kept: what it names is the file replaced.
  if (place_ != target) replacing_ = false;
  const std::string directory = directoryOf(place_);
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
  bool ok = false;
  if (streaming_) {
    if (::close(fd_) != 0 && !failed_) {
      failed_ = true;
      error_ = "cannot write " + target_ + ": " + std::strerror(errno);
    }
    fd_ = -1;
    ok = !failed_;
  } else {
    ok = nameless_ ? commitNameless() : commitNamed();
  }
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
    if (!allowed(section.allowed())) {
      failed_ = true;
      error_ = "cannot write " + target_ + ": interrupted";
    } else if (!replacing_ && linkat(AT_FDCWD, self.c_str(), AT_FDCWD,
                                     place_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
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
        temp_ = temporaryNameIn(directoryOf(place_));
        slot_ = claimSlot(temp_);
        if (slot_ < 0) {
          failed_ = true;
          error_ = "cannot write " + target_ + ": too many files at once";
        } else if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_.c_str(),
                          AT_SYMLINK_FOLLOW) == 0) {
          linked = renameOver(temp_, place_);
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
    if (linked) unlinkPath(place_.c_str());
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
    if (!failed_ && !allowed(section.allowed())) {
      failed_ = true;
      error_ = "cannot write " + target_ + ": interrupted";
    }
    if (!failed_ && keepExisting_) {
      // A new name only: a link fails where the name is taken, where a
      // rename would replace it.
#ifdef _WIN32
      const bool placed = MoveFileExA(temp_.c_str(), place_.c_str(), 0) != 0;
      const bool taken = !placed && (GetLastError() == ERROR_ALREADY_EXISTS ||
                                     GetLastError() == ERROR_FILE_EXISTS);
#else
      bool placed = ::link(temp_.c_str(), place_.c_str()) == 0;
      bool taken = !placed && errno == EEXIST;
      if (!placed && (errno == EPERM || errno == ENOTSUP ||
                      errno == EOPNOTSUPP || errno == ENOSYS)) {
        // No hard links here: a look, then the rename.
        struct stat there {};
        taken = ::lstat(place_.c_str(), &there) == 0;
        placed = !taken && renameOver(temp_, place_);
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
    } else if (!failed_ && !renameOver(temp_, place_)) {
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
    if (!nameless_ && !streaming_) unlinkPath(temp_.c_str());
  }
  releaseSlot(slot_);
  slot_ = -1;
}

AtomicFolder::~AtomicFolder() { abort(); }

bool AtomicFolder::open(const std::string& target, std::string* error) {
  abort();
  target_ = target;
  if (!followLinks(target, place_, error)) return false;
  std::string base = place_;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string directory = directoryOf(base);
  for (int attempt = 0; attempt < 16 && slot_ < 0; ++attempt) {
    NamingSection section;
    if (!section.allowed()) {
      if (error != nullptr)
        *error = "cannot create " + target + ": interrupted";
      return false;
    }
    temp_ = temporaryNameIn(directory);
    slot_ = claimSlot(temp_, kFolderSlot);
    if (slot_ < 0) {
      if (error != nullptr) {
        *error = "cannot create " + target + ": too many files at once";
      }
      return false;
    }
    std::error_code ec;
    if (!std::filesystem::create_directory(temp_, ec)) {
      releaseSlot(slot_);
      slot_ = -1;
      if (ec && ec != std::errc::file_exists) {
        if (error != nullptr) {
          *error = "cannot create the objects' folder beside " + target + ": " +
                   ec.message();
        }
        return false;
      }
    }
  }
  if (slot_ < 0 && error != nullptr) *error = "cannot create " + target;
  return slot_ >= 0;
}

namespace {

// A staged file written to `to` through AtomicFile (a device or FIFO in
// place, a link's file in its own directory), then removed.
bool writeThrough(const std::string& from, const std::string& to,
                  std::string* error) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) {
    if (error != nullptr) *error = "cannot read back " + from;
    return false;
  }
  AtomicFile out;
  bool ok = out.open(to, error);
  char chunk[1 << 14];
  for (size_t n; ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
    ok = out.write(chunk, n);
    if (!ok && error != nullptr) *error = out.error();
  }
  if (ok && std::ferror(in) != 0) {
    ok = false;
    if (error != nullptr) *error = "cannot read back " + from;
  }
  std::fclose(in);
  if (ok) ok = out.commit(error);
  if (ok) unlinkPath(from.c_str());
  return ok;
}

}  // namespace

bool AtomicFolder::place(std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string reason;
  // Nothing by that name (or an empty folder): the folder goes in whole.
  fs::rename(temp_, place_, ec);
  if (ec && fs::is_directory(place_) && !isLink(place_)) {
    // A folder there already keeps what else it holds; each file replaces
    // its namesake when that is a regular file, and is written through
    // anything else.
    ec.clear();
    std::vector<fs::path> staged;
    for (fs::directory_iterator it(temp_, ec), end; !ec && it != end;
         it.increment(ec)) {
      staged.push_back(it->path());
    }
    for (const fs::path& from : staged) {
      if (ec) break;
      const fs::path to = fs::path(place_) / from.filename();
      std::error_code look;
      const fs::file_status status = fs::symlink_status(to, look);
      if (fs::exists(status) && !fs::is_regular_file(status)) {
        if (!writeThrough(from.string(), to.string(), &reason)) {
          ec = std::make_error_code(std::errc::io_error);
        }
      } else {
        fs::rename(from, to, ec);
      }
    }
    if (!ec) fs::remove(temp_, ec);
  }
  if (ec) {
    if (error != nullptr) {
      *error = !reason.empty() ? reason
                               : "cannot put the objects in place in " +
                                     target_ + ": " + ec.message();
    }
    return false;
  }
  releaseSlot(slot_);
  slot_ = -1;
  return true;
}

bool AtomicFolder::commit(std::string* error) {
  if (slot_ < 0) return true;
  bool ok = false;
  {
    NamingSection section;
    if (!section.allowed()) {
      if (error != nullptr)
        *error = "cannot write " + target_ + ": interrupted";
    } else {
      ok = place(error);
    }
  }
  if (!ok) abort();
  return ok;
}

void AtomicFolder::abort() {
  if (slot_ < 0) return;
  removeFolderNow(temp_);
  releaseSlot(slot_);
  slot_ = -1;
}

bool commitWithFolder(AtomicFile& file, AtomicFolder& folder,
                      std::string* error, bool* existed) {
  auto commit = [&] {
    return existed != nullptr ? file.commitIfAbsent(error, existed)
                              : file.commit(error);
  };
  if (!folder.isOpen()) return commit();
  // One section for both: the handler waits for it to end, so it sees
  // both in place or neither.
  NamingSection section;
  if (!section.allowed()) {
    if (error != nullptr)
      *error = "cannot write " + file.target_ + ": interrupted";
    file.abort();
    folder.abort();
    return false;
  }
  file.held_ = true;
  const bool committed = commit();
  file.held_ = false;
  if (!committed) {
    folder.abort();
    return false;
  }
  if (!folder.place(error)) {
    if (!file.streaming_) unlinkPath(file.place_.c_str());
    folder.abort();
    return false;
  }
  return true;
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
