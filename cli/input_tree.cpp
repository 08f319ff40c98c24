#include "cli/input_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli/output_naming.h"
#include "host/archive/probe.h"
#include "host/output/sha256.h"

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace msw::cli {

namespace fs = std::filesystem;

std::string descriptorPath(int fd) {
#ifdef __linux__
  return "/proc/self/fd/" + std::to_string(fd);
#else
  return "/dev/fd/" + std::to_string(fd);
#endif
}

#ifndef _WIN32

WalkedTree::~WalkedTree() {
  for (auto& [directory, held] : held_) ::close(held.fd);
}

int WalkedTree::addRoot(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  std::lock_guard<std::mutex> lock(lock_);
  directories_.push_back({-1, path, static_cast<uint64_t>(info.st_dev),
                          static_cast<uint64_t>(info.st_ino)});
  const int index = static_cast<int>(directories_.size() - 1);
  hold(index, fd);
  return index;
}

int WalkedTree::addChild(int parent, const std::string& name, uint64_t device,
                         uint64_t inode) {
  std::lock_guard<std::mutex> lock(lock_);
  directories_.push_back({parent, name, device, inode});
  return static_cast<int>(directories_.size() - 1);
}

void WalkedTree::hold(int directory, int fd) {
  if (held_.size() >= kHeld) {
    // The one used longest ago goes; named directories stay, since they
    // cannot be reached again from a parent.
    auto oldest = held_.end();
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (directories_[static_cast<size_t>(it->first)].parent < 0) continue;
      if (oldest == held_.end() || it->second.used < oldest->second.used) {
        oldest = it;
      }
    }
    if (oldest != held_.end()) {
      ::close(oldest->second.fd);
      held_.erase(oldest);
    }
  }
  held_[directory] = {fd, ++clock_};
}

int WalkedTree::handle(int directory, std::string& error) {
  // Up to the nearest directory held, then down again opening each from
  // the one above it: no recursion, however deep.
  std::vector<int> chain;
  int at = directory;
  auto known = held_.find(at);
  while (known == held_.end()) {
    const Directory& d = directories_[static_cast<size_t>(at)];
    if (d.parent < 0) {
      error = "the directory is no longer open";
      return -1;
    }
    chain.push_back(at);
    at = d.parent;
    known = held_.find(at);
  }
  known->second.used = ++clock_;
  int fd = known->second.fd;
  for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
    const Directory& d = directories_[static_cast<size_t>(*level)];
    int below = ::openat(fd, d.name.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below < 0) {
      error = errno == ELOOP || errno == ENOTDIR
                  ? "the directory " + d.name +
                        " was replaced since it was walked (it is no longer "
                        "a directory)"
                  : "cannot open the directory " + d.name + ": " +
                        std::strerror(errno);
      return -1;
    }
    struct stat info {};
    if (::fstat(below, &info) != 0 ||
        static_cast<uint64_t>(info.st_dev) != d.device ||
        static_cast<uint64_t>(info.st_ino) != d.inode) {
      ::close(below);
      error = "the directory " + d.name +
              " was replaced since it was walked (it is another directory)";
      return -1;
    }
    // Held from here on, the one above it still in use until then.
    hold(*level, below);
    fd = below;
  }
  return fd;
}

int WalkedTree::openFile(int directory, const std::string& name,
                         uint64_t device, uint64_t inode, std::string& error) {
  int fd = -1;
  int code = 0;
  if (!withDirectory(directory, error, [&](int at) {
        // Without blocking: whatever has the name now may be a FIFO.
        fd =
            ::openat(at, name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        code = errno;
      })) {
    return -1;
  }
  if (fd < 0) {
    error = code == ELOOP
                ? "the file was replaced by a symbolic link since "
                  "it was walked"
                : std::string("cannot open the file: ") + std::strerror(code);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_dev) != device ||
      static_cast<uint64_t>(info.st_ino) != inode) {
    ::close(fd);
    error = "the file was replaced since it was walked";
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

#else

// Windows walks by path, as it cannot open a name relative to a handle.
WalkedTree::~WalkedTree() = default;
int WalkedTree::addRoot(const std::string&, std::string&) { return -1; }
int WalkedTree::addChild(int, const std::string&, uint64_t, uint64_t) {
  return -1;
}
int WalkedTree::openFile(int, const std::string&, uint64_t, uint64_t,
                         std::string& error) {
  error = "cannot open the file";
  return -1;
}
int WalkedTree::handle(int, std::string& error) {
  error = "cannot open the directory";
  return -1;
}
void WalkedTree::hold(int, int) {}

#endif

namespace {

enum class Type { directory, regular, link, other };

// One name in a directory, with what the walk learnt of it before going on.
struct Entry {
  std::string name;
  Type type = Type::other;
  uint64_t device = 0;
  uint64_t inode = 0;
  std::optional<uint64_t> size;
  host::Identification id;
  std::string sha256;
  std::string error;  // the file could not be opened
};

Input inputOf(std::string path, std::string below, Input::Verdict verdict,
              std::string reason, std::optional<uint64_t> size) {
  Input input;
  input.path = std::move(path);
  input.subdirectory = std::move(below);
  input.verdict = verdict;
  input.reason = std::move(reason);
  input.size = size;
  return input;
}

class Walk {
 public:
  static constexpr int kMaxDepth = 4096;

  Walk(const std::string& containerPath, const WalkExclusions& exclusions,
       bool describe, WalkedTree& tree, std::vector<Input>& inputs)
      : containerPath_(containerPath),
        exclusions_(exclusions),
        describe_(describe),
        tree_(tree),
        inputs_(inputs) {
#ifndef _WIN32
    for (const std::string& key : exclusions.directoryKeys) {
      struct stat info {};
      if (::stat(key.c_str(), &info) == 0) {
        excluded_.push_back({static_cast<uint64_t>(info.st_dev),
                             static_cast<uint64_t>(info.st_ino)});
      }
    }
    struct stat info {};
    if (!exclusions.manifestDirectoryKey.empty() &&
        ::stat(exclusions.manifestDirectoryKey.c_str(), &info) == 0) {
      manifestDirectory_ = {static_cast<uint64_t>(info.st_dev),
                            static_cast<uint64_t>(info.st_ino)};
    }
#endif
  }

  // Every file below `root`, named from `root` as the user gave it;
  // `root` itself is followed when it is a link.
  void tree(const std::string& root) {
#ifndef _WIN32
    std::string error;
    const int index = tree_.addRoot(root, error);
    if (index < 0) {
      failed(root, "", "cannot read the directory: " + error);
      return;
    }
    struct stat info {};
    ::stat(root.c_str(), &info);
    directory(index, root, "", static_cast<uint64_t>(info.st_dev),
              static_cast<uint64_t>(info.st_ino));
#else
    directory(-1, root, "", 0, 0);
#endif
  }

 private:
  using Identity = std::pair<uint64_t, uint64_t>;

  bool isExcluded(const std::string& path, uint64_t device, uint64_t inode) {
#ifndef _WIN32
    (void)path;
    for (const Identity& x : excluded_) {
      if (x.first == device && x.second == inode) return true;
    }
    return false;
#else
    (void)device;
    (void)inode;
    const std::string key = pathKey(path);
    for (const std::string& excluded : exclusions_.directoryKeys) {
      if (key == excluded) return true;
    }
    return false;
#endif
  }

  bool holdsManifest(const std::string& path, uint64_t device, uint64_t inode) {
#ifndef _WIN32
    (void)path;
    return manifestDirectory_ && manifestDirectory_->first == device &&
           manifestDirectory_->second == inode;
#else
    (void)device;
    (void)inode;
    return pathKey(path) == exclusions_.manifestDirectoryKey;
#endif
  }

  // A directory under way: its entries, and the next to take.
  struct Frame {
    int index;
    std::string path;
    std::string below;
    std::vector<Entry> entries;
    size_t next = 0;
  };

  // Depth first without recursion: however deep the tree, the walk's own
  // stack stays the same.
  void directory(int index, const std::string& path, const std::string& below,
                 uint64_t device, uint64_t inode) {
    std::vector<Frame> frames;
    enter(frames, index, path, below, device, inode);
    while (!frames.empty()) {
      Frame& top = frames.back();
      if (top.next == top.entries.size()) {
        frames.pop_back();
        continue;
      }
      Entry& e = top.entries[top.next++];
      if (e.name.empty()) continue;
      const std::string child = host::joinPath(top.path, e.name);
      switch (e.type) {
        case Type::directory: {
          const int sub = top.index < 0 ? -1
                                        : tree_.addChild(top.index, e.name,
                                                         e.device, e.inode);
          std::string under =
              top.below.empty() ? e.name : top.below + "/" + e.name;
          // `top` is not used after this: entering may move the frames.
          enter(frames, sub, child, under, e.device, e.inode);
          break;
        }
        case Type::regular:
          file(top.index, child, top.below, e);
          break;
        case Type::link:
          skipped(child, top.below, "a symbolic link (not followed)");
          break;
        default:
          skipped(child, top.below, "not a regular file");
          break;
      }
    }
  }

  // Lists a directory and looks at its files; pushes its frame unless it
  // is left out or cannot be read.
  void enter(std::vector<Frame>& frames, int index, const std::string& path,
             const std::string& below, uint64_t device, uint64_t inode) {
    if (isExcluded(path, device, inode)) return;
    // Far past where any output path could be made.
    if (frames.size() > static_cast<size_t>(kMaxDepth)) {
      failed(path, below,
             "cannot read the directory: more than " +
                 std::to_string(kMaxDepth) + " directories deep");
      return;
    }
    std::vector<Entry> entries;
    size_t unnamed = 0;
    std::string error;
    if (!list(index, path, entries, unnamed, error)) {
      failed(path, below, "cannot read the directory: " + error);
      return;
    }
    if (unnamed != 0) {
      failed(path, below,
             std::to_string(unnamed) +
                 " of its names cannot be written in this system's code "
                 "page; those files are left out");
    }
    // Byte order: the same tree gives the same inputs, indexes and names
    // on every run and system.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    const bool manifestHere = holdsManifest(path, device, inode);
    // Every file of this directory is looked at while its handle is at
    // hand, before any directory below takes the handles.
    for (Entry& e : entries) {
      if (e.type != Type::regular) continue;
      if (manifestHere && nameKey(e.name) == exclusions_.manifestName) {
        e.type = Type::other;
        e.name.clear();
        continue;
      }
      look(index, path, e);
    }
    frames.push_back({index, path, below, std::move(entries), 0});
  }

#ifndef _WIN32
  // Read whole by the directory's handle, each entry's type its own (a
  // link is a link, not what it points at).
  bool list(int index, const std::string& path, std::vector<Entry>& entries,
            size_t& unnamed, std::string& error) {
    (void)path;
    (void)unnamed;
    bool ok = true;
    if (!tree_.withDirectory(index, error, [&](int at) {
          int fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
          if (dir == nullptr) {
            error = std::strerror(errno);
            if (fd >= 0) ::close(fd);
            ok = false;
            return;
          }
          errno = 0;
          while (dirent* d = ::readdir(dir)) {
            if (std::strcmp(d->d_name, ".") == 0 ||
                std::strcmp(d->d_name, "..") == 0) {
              continue;
            }
            Entry e;
            e.name = d->d_name;
            struct stat info {};
            if (::fstatat(at, d->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
              continue;  // gone since it was listed
            }
            e.device = static_cast<uint64_t>(info.st_dev);
            e.inode = static_cast<uint64_t>(info.st_ino);
            if (S_ISDIR(info.st_mode)) {
              e.type = Type::directory;
            } else if (S_ISREG(info.st_mode)) {
              e.type = Type::regular;
              e.size = static_cast<uint64_t>(info.st_size);
            } else if (S_ISLNK(info.st_mode)) {
              e.type = Type::link;
            }
            entries.push_back(std::move(e));
            errno = 0;
          }
          if (errno != 0) {
            error = std::strerror(errno);
            ok = false;
          }
          ::closedir(dir);
        })) {
      return false;
    }
    return ok;
  }

  // What a regular file is, read through a handle of it.
  void look(int index, const std::string& path, Entry& e) {
    (void)path;
    std::string error;
    int fd = tree_.openFile(index, e.name, e.device, e.inode, error);
    if (fd < 0) {
      e.error = error;
      return;
    }
    host::DocumentSource source;
    source.path = descriptorPath(fd);
    e.id = host::identifyDocument(containerPath_, source, e.name);
    if (describe_ && e.id.kind == host::FileKind::other) {
      uint64_t size = 0;
      if (host::sha256File(source.path, e.sha256, size, nullptr)) {
        e.size = size;
      }
    }
    ::close(fd);
  }
#else
  static bool list(int, const std::string& path, std::vector<Entry>& entries,
                   size_t& unnamed, std::string& error) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      fs::file_type type = it->symlink_status(ec).type();
      if (ec) break;
      try {
        Entry e;
        e.name = it->path().filename().string();
        e.type = type == fs::file_type::directory ? Type::directory
                 : type == fs::file_type::regular ? Type::regular
                 : type == fs::file_type::symlink ? Type::link
                                                  : Type::other;
        entries.push_back(std::move(e));
      } catch (const std::exception&) {
        // A name the narrow code page cannot hold; the rest of the
        // directory still goes.
        ++unnamed;
      }
    }
    if (ec) error = ec.message();
    return !ec;
  }

  void look(int, const std::string& path, Entry& e) {
    host::DocumentSource source;
    source.path = host::joinPath(path, e.name);
    e.id = host::identifyDocument(containerPath_, source, e.name);
    std::error_code ec;
    uintmax_t size = fs::file_size(source.path, ec);
    if (!ec) e.size = size;
    if (describe_ && e.id.kind == host::FileKind::other) {
      uint64_t bytes = 0;
      host::sha256File(source.path, e.sha256, bytes, nullptr);
    }
  }
#endif

  void file(int index, const std::string& path, const std::string& below,
            Entry& e) {
    Input input = inputOf(path, below, Input::Verdict::convert, "", e.size);
    input.format = e.id.format;
    input.directory = index;
    input.name = e.name;
    input.device = e.device;
    input.inode = e.inode;
    if (!e.error.empty()) {
      input.verdict = Input::Verdict::fail;
      input.reason = e.error;
    } else if (e.id.kind == host::FileKind::other) {
      input.verdict = Input::Verdict::skip;
      input.reason = e.id.reason;
    } else if (e.id.kind == host::FileKind::unreadable) {
      input.verdict = Input::Verdict::fail;
      input.reason = e.id.reason;
    }
    input.sha256 = std::move(e.sha256);
    inputs_.push_back(std::move(input));
  }

  void skipped(const std::string& path, const std::string& below,
               std::string reason) {
    inputs_.push_back(inputOf(path, below, Input::Verdict::skip,
                              std::move(reason), std::nullopt));
  }

  void failed(const std::string& path, const std::string& below,
              std::string reason) {
    inputs_.push_back(inputOf(path, below, Input::Verdict::fail,
                              std::move(reason), std::nullopt));
  }

  const std::string& containerPath_;
  const WalkExclusions& exclusions_;
  const bool describe_;
  WalkedTree& tree_;
  std::vector<Input>& inputs_;
  std::vector<Identity> excluded_;
  std::optional<Identity> manifestDirectory_;
};

}  // namespace

std::vector<Input> gatherInputs(const Options& o,
                                const std::string& containerPath,
                                const WalkExclusions& exclusions,
                                WalkedTree& tree) {
  std::vector<Input> inputs;
  Walk walk(containerPath, exclusions, !o.manifest.empty(), tree, inputs);
  for (const std::string& named : o.inputs) {
    std::error_code ec;
    if (o.recursive && named != "-" && fs::is_directory(named, ec)) {
      walk.tree(named);
    } else {
      inputs.push_back(
          inputOf(named, "", Input::Verdict::convert, "", std::nullopt));
    }
  }
  return inputs;
}

}  // namespace msw::cli
