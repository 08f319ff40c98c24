// The inputs of a run: the files as named and, with -r, the files found
// under each named directory.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/job.h"
#include "cli/options.h"

namespace msw::cli {

// What a walk leaves out: the directories mswconv writes into, and the
// manifest.
struct WalkExclusions {
  std::vector<std::string> directoryKeys;  // pathKey of each
  std::string manifestDirectoryKey;        // pathKey of the manifest's folder
  std::string manifestName;
};

// The directories a walk went through, each known by its device and inode
// and reached by handle from the one above it, never through a link: what
// is opened later is what was walked, however the tree changes meanwhile.
// A few handles are held at a time and the others opened again from their
// parents when needed, so that a tree of any depth or breadth fits in the
// process's handles. Safe from any thread.
class WalkedTree {
 public:
  WalkedTree() = default;
  ~WalkedTree();
  WalkedTree(const WalkedTree&) = delete;
  WalkedTree& operator=(const WalkedTree&) = delete;

  // A named directory, following it when it is a link; -1 with a reason.
  int addRoot(const std::string& path, std::string& error);
  // The directory `name` of `parent`, as the walk saw it.
  int addChild(int parent, const std::string& name, uint64_t device,
               uint64_t inode);
  // The file `name` of `directory` opened for reading, refused unless it is
  // the regular file the walk saw; -1 with a reason.
  int openFile(int directory, const std::string& name, uint64_t device,
               uint64_t inode, std::string& error);
  // Runs `use` with a handle of `directory`, which it must not close; false
  // with a reason when the directory is no longer the one walked.
  template <typename Use>
  bool withDirectory(int directory, std::string& error, Use use) {
    std::lock_guard<std::mutex> lock(lock_);
    int fd = handle(directory, error);
    if (fd < 0) return false;
    use(fd);
    return true;
  }

 private:
  struct Directory {
    int parent = -1;   // -1 for a named one
    std::string name;  // its path for a named one
    uint64_t device = 0;
    uint64_t inode = 0;
  };
  struct Held {
    int fd = -1;
    uint64_t used = 0;
  };
  static constexpr size_t kHeld = 64;

  int handle(int directory, std::string& error);
  void hold(int directory, int fd);

  std::mutex lock_;
  std::vector<Directory> directories_;
  std::map<int, Held> held_;
  uint64_t clock_ = 0;
};

// A path by which the container and the host read an open file: the file
// itself, not whatever has its name now.
std::string descriptorPath(int fd);

// Lists the inputs. Without -r they are the named ones, in order. With -r
// each named directory is walked in name order without following symbolic
// links, and every file in it becomes an input: Works 3.0 and 4.0
// documents (by their content, and for damaged ones their name) to
// convert, the rest to skip with the reason; a directory that cannot be
// read is an input that failed. With a manifest, every regular file walked
// gets its SHA-256, the skipped ones included.
std::vector<Input> gatherInputs(const Options& o,
                                const std::string& containerPath,
                                const WalkExclusions& exclusions,
                                WalkedTree& tree);

}  // namespace msw::cli
