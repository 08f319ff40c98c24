#include "host/layout/pdf_metafile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace msw::host {

namespace {

// The helper beside the code that holds this function: the PDF module, or
// the program or test that links the layout.
const std::string& helperPath() {
  static std::once_flag once;
  static std::string path;
  std::call_once(once, [] {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&helperPath), &self) != 0 &&
        self.dli_fname != nullptr) {
      std::filesystem::path place =
          std::filesystem::path(self.dli_fname).parent_path() / "mswwmf";
      if (::access(place.c_str(), X_OK) == 0) path = place.string();
    }
  });
  return path;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The same descriptor moved above the standard three, so that the child's
// dup2 onto 0, 1 and 2 never overwrites one of its own sources.
int aboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Whether `fd` has something to read (or its end) before `deadline`.
bool readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// Reads exactly `size` bytes into `out` before `deadline`; false on a
// short read, an error or the deadline.
bool readExactly(int fd, unsigned char* out, size_t size,
                 std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    if (!readable(fd, deadline)) return false;
    ssize_t n = ::read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// True when nothing follows before the helper closes its output.
bool atEnd(int fd, std::chrono::steady_clock::time_point deadline) {
  unsigned char extra = 0;
  for (;;) {
    if (!readable(fd, deadline)) return false;
    ssize_t n = ::read(fd, &extra, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 0;
  }
}

}  // namespace

bool drawMetafile(std::span<const uint8_t> data, uint32_t width,
                  uint32_t height, unsigned char* pixels, size_t stride,
                  std::string& error) {
  const std::string& helper = helperPath();
  if (helper.empty()) {
    error =
        "the metafile helper (mswwmf) is not installed beside the PDF "
        "module (it is built where libwmf-dev is installed)";
    return false;
  }
  if (data.size() > kMaxMetafileBytes) {
    error = "a Windows metafile larger than the PDF draws";
    return false;
  }
  // The metafile goes in as a file in memory, so that no write of ours
  // waits on the helper or meets a closed pipe.
  Fd input(aboveStandard(::memfd_create("mswwmf-input", MFD_CLOEXEC)));
  int reply[2] = {-1, -1};
  if (::pipe2(reply, O_CLOEXEC) != 0) reply[0] = reply[1] = -1;
  Fd readEnd(aboveStandard(reply[0])), writeEnd(aboveStandard(reply[1]));
  // The helper's errors, and the library's words, go nowhere.
  Fd devNull(aboveStandard(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
  if (input.get() < 0 || readEnd.get() < 0 || writeEnd.get() < 0 ||
      devNull.get() < 0 || !writeAll(input.get(), data.data(), data.size()) ||
      ::lseek(input.get(), 0, SEEK_SET) != 0) {
    error = "no room to start the metafile helper";
    return false;
  }
  // Everything the child needs is made before the fork: between fork and
  // exec it may only make system calls.
  const std::string w = std::to_string(width), h = std::to_string(height);
  char* const argv[] = {const_cast<char*>(helper.c_str()),
                        const_cast<char*>(w.c_str()),
                        const_cast<char*>(h.c_str()), nullptr};
  const rlimit cpu{kMetafileCpuSeconds, kMetafileCpuSeconds + 1};
  const rlimit none{0, 0};
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kLimitAddressSpace = false;  // its shadow takes terabytes
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  constexpr bool kLimitAddressSpace = false;
#else
  constexpr bool kLimitAddressSpace = true;
#endif
#else
  constexpr bool kLimitAddressSpace = true;
#endif
  const rlimit space{kMetafileAddressBytes, kMetafileAddressBytes};
  // The helper starts with no signal blocked, whatever this thread blocks.
  // Until its exec every signal waits: a handler of the program run in the
  // child would remove the program's own unfinished files.
  sigset_t unblocked, all, before;
  sigemptyset(&unblocked);
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid != 0) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    error = "the metafile helper could not be started";
    return false;
  }
  if (pid == 0) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plain, nullptr);
    if (::sigprocmask(SIG_SETMASK, &unblocked, nullptr) != 0 ||
        ::dup2(input.get(), 0) < 0 || ::dup2(writeEnd.get(), 1) < 0 ||
        ::dup2(devNull.get(), 2) < 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0 ||
        ::setrlimit(RLIMIT_CORE, &none) != 0 ||
        (kLimitAddressSpace && ::setrlimit(RLIMIT_AS, &space) != 0)) {
      ::_exit(127);
    }
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  writeEnd.reset();
  input.reset();
  devNull.reset();

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(kMetafileWaitMilliseconds);
  MetafileReply head{};
  bool ok = readExactly(readEnd.get(), reinterpret_cast<unsigned char*>(&head),
                        sizeof head, deadline) &&
            std::memcmp(head.magic, kMetafileMagic, sizeof head.magic) == 0 &&
            head.width == width && head.height == height;
  for (uint32_t y = 0; ok && y < height; ++y) {
    ok = readExactly(readEnd.get(), pixels + y * stride, size_t{width} * 4,
                     deadline);
  }
  ok = ok && atEnd(readEnd.get(), deadline);
  // Whatever it was doing, it is done: a helper that said too little, too
  // much or too late is stopped.
  if (!ok) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (ok && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kMetafileNoFaces) {
    error =
        "libwmf finds no faces to draw Windows metafiles with "
        "(fonts-urw-base35)";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    // The exec failed, or the dynamic loader found no libwmf.
    error =
        "the metafile helper (mswwmf) cannot run: libwmf-0.2-7 and "
        "fonts-urw-base35 draw Windows metafiles";
  } else {
    error = "a Windows metafile that cannot be drawn";
  }
  return false;
}

}  // namespace msw::host
