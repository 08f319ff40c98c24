// Temporary-then-rename output files.
#include "host/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

namespace msw::host {

namespace {

// The registry of open temporary files, for the interrupt handler: fixed
// storage, so the handler touches nothing that could be mid-allocation.
constexpr int kSlots = 256;
constexpr size_t kPathBytes = 4096;
struct Slot {
  std::atomic<int> used{0};
  char path[kPathBytes];
};
Slot g_slots[kSlots];
std::atomic<unsigned> g_counter{0};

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

bool renameOver(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

std::string temporaryNameFor(const std::string& target) {
  size_t slash = target.find_last_of("/\\");
  std::string dir =
      slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base =
      slash == std::string::npos ? target : target.substr(slash + 1);
  return dir + "." + base + "." + std::to_string(MSW_GETPID()) + "." +
         std::to_string(g_counter.fetch_add(1)) + ".tmp";
}

}  // namespace

void removePendingFiles() {
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].used.load() == 1) {
#ifdef _WIN32
      _unlink(g_slots[i].path);
#else
      unlink(g_slots[i].path);
#endif
    }
  }
}

AtomicFile::~AtomicFile() { abort(); }

bool AtomicFile::open(const std::string& target, std::string* error) {
  abort();
  target_ = target;
  failed_ = false;
  error_.clear();
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    temp_ = temporaryNameFor(target);
    // Registered before it exists, so an interrupt between the two still
    // finds it.
    slot_ = claimSlot(temp_);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666);
    if (fd_ < 0) {
      int code = errno;
      releaseSlot(slot_);
      slot_ = -1;
      if (code != EEXIST) {
        error_ = "cannot create " + target + ": " + std::strerror(code);
        break;
      }
    }
  }
  if (fd_ < 0) {
    if (error_.empty()) error_ = "cannot create " + target;
    if (error != nullptr) *error = error_;
    return false;
  }
  return true;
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
  if (::close(fd_) != 0 && !failed_) {
    failed_ = true;
    error_ = "cannot write " + target_ + ": " + std::strerror(errno);
  }
  fd_ = -1;
  if (!failed_ && !renameOver(temp_, target_)) {
    failed_ = true;
    error_ = "cannot rename the output into place as " + target_ + ": " +
             std::strerror(errno);
  }
  if (failed_) {
    std::remove(temp_.c_str());
    releaseSlot(slot_);
    slot_ = -1;
    if (error != nullptr) *error = error_;
    return false;
  }
  releaseSlot(slot_);
  slot_ = -1;
  return true;
}

void AtomicFile::abort() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    std::remove(temp_.c_str());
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

}  // namespace msw::host
