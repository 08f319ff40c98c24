#include "cli/input_tree.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "cli/output_naming.h"
#include "host/archive/probe.h"

namespace msw::cli {

namespace fs = std::filesystem;

namespace {

class Walk {
 public:
  Walk(const std::string& containerPath, const WalkExclusions& exclusions,
       std::vector<Input>& inputs)
      : containerPath_(containerPath),
        exclusions_(exclusions),
        inputs_(inputs) {}

  // Every file below `root`, named from `root` as the user gave it;
  // `root` itself is followed when it is a link.
  void tree(const std::string& root) { directory(root, ""); }

 private:
  struct Entry {
    std::string name;
    fs::file_type type;
  };

  void directory(const std::string& path, const std::string& below) {
    const std::string key = pathKey(path);
    for (const std::string& excluded : exclusions_.directoryKeys) {
      if (key == excluded) return;
    }
    std::vector<Entry> entries;
    size_t unnamed = 0;
    std::string error;
    if (!list(path, entries, unnamed, error)) {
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
    const bool manifestHere = key == exclusions_.manifestDirectoryKey;
    for (const Entry& e : entries) {
      const std::string child = host::joinPath(path, e.name);
      switch (e.type) {
        case fs::file_type::directory:
          directory(child, below.empty() ? e.name : below + "/" + e.name);
          break;
        case fs::file_type::regular:
          if (manifestHere && nameKey(e.name) == exclusions_.manifestName) {
            break;
          }
          file(child, below);
          break;
        case fs::file_type::symlink:
          skipped(child, below, "a symbolic link (not followed)");
          break;
        default:
          skipped(child, below, "not a regular file");
          break;
      }
    }
  }

  // Read whole and closed before any of it is entered, so that a deep tree
  // holds one directory open at a time.
  static bool list(const std::string& path, std::vector<Entry>& entries,
                   size_t& unnamed, std::string& error) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // The entry's own type: a link is a link, not what it points at.
      fs::file_type type = it->symlink_status(ec).type();
      if (ec) break;
      try {
        entries.push_back({it->path().filename().string(), type});
      } catch (const std::exception&) {
        // Windows: a name the narrow code page cannot hold; the rest of
        // the directory still goes.
        ++unnamed;
      }
    }
    if (ec) error = ec.message();
    return !ec;
  }

  void file(const std::string& path, const std::string& below) {
    host::DocumentSource source;
    source.path = path;
    host::Identification id = host::identifyDocument(containerPath_, source);
    Input input{path, below, Input::Verdict::convert, "", std::nullopt};
    input.format = id.format;
    std::error_code ec;
    uintmax_t size = fs::file_size(path, ec);
    if (!ec) input.size = size;
    if (id.kind == host::FileKind::other) {
      input.verdict = Input::Verdict::skip;
      input.reason = id.reason;
    } else if (id.kind == host::FileKind::unreadable) {
      input.verdict = Input::Verdict::fail;
      input.reason = id.reason;
    }
    inputs_.push_back(std::move(input));
  }

  void skipped(const std::string& path, const std::string& below,
               std::string reason) {
    inputs_.push_back(
        {path, below, Input::Verdict::skip, std::move(reason), std::nullopt});
  }

  void failed(const std::string& path, const std::string& below,
              std::string reason) {
    inputs_.push_back(
        {path, below, Input::Verdict::fail, std::move(reason), std::nullopt});
  }

  const std::string& containerPath_;
  const WalkExclusions& exclusions_;
  std::vector<Input>& inputs_;
};

}  // namespace

std::vector<Input> gatherInputs(const Options& o,
                                const std::string& containerPath,
                                const WalkExclusions& exclusions) {
  std::vector<Input> inputs;
  Walk walk(containerPath, exclusions, inputs);
  for (const std::string& named : o.inputs) {
    std::error_code ec;
    if (o.recursive && named != "-" && fs::is_directory(named, ec)) {
      walk.tree(named);
    } else {
      inputs.push_back({named, "", Input::Verdict::convert, "", std::nullopt});
    }
  }
  return inputs;
}

}  // namespace msw::cli
