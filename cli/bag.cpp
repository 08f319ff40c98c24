#include "cli/bag.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/console.h"
#include "cli/manifest.h"
#include "host/output/atomic_file.h"
#include "host/output/sha256.h"
#include "host/writers/json_text.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#define MSW_GETPID _getpid
#else
#include <unistd.h>
#define MSW_GETPID getpid
#endif
#ifdef __linux__
#include <fcntl.h>
#include <sys/syscall.h>
#endif

#ifndef MSW_VERSION
#define MSW_VERSION "0.0.0"
#endif

namespace msw::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotUtf8 =
    "its name is not UTF-8, which a bag's manifest cannot hold";

bool isUtf8(const std::string& text) {
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t n = host::utf8SequenceLength(rest);
    if (n == 0) return false;
    rest.remove_prefix(n);
  }
  return true;
}

// RFC 8493 2.1.3: CR, LF and "%" in a manifest's file path are
// percent-encoded, and nothing else.
std::string manifestPath(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// A value for bag-info.txt: one line, valid UTF-8.
std::string infoValue(const std::string& text) {
  bool plain = isUtf8(text);
  for (unsigned char c : text) plain = plain && c >= 0x20 && c != 0x7F;
  if (plain) return text;
  std::string quoted = host::jsonPath(text);
  return quoted;
}

bool writeText(const std::string& path, const std::string& text,
               std::string& error) {
  return host::writeFileAtomically(path, text.data(), text.size(), &error);
}

// "SHA256  path" lines for `files` (paths relative to the bag), in byte
// order of the path; the bytes and count summed.
bool digestLines(const std::string& root, std::vector<std::string> files,
                 std::string& lines, uint64_t& octets, std::string& error) {
  std::sort(files.begin(), files.end());
  for (const std::string& name : files) {
    std::string hex;
    uint64_t size = 0;
    if (!host::sha256File(host::joinPath(root, name), hex, size, &error)) {
      return false;
    }
    lines += hex + "  " + manifestPath(name) + "\n";
    octets += size;
  }
  return true;
}

// Moves the finished bag to its name unless something has taken it.
bool renameNew(const std::string& from, const std::string& to,
               std::string& error) {
#if defined(__linux__) && defined(SYS_renameat2)
  constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                kNoReplace) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    error =
        "cannot put the bag in place as " + to + ": " + std::strerror(errno);
    return false;
  }
#endif
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) {
    error = "cannot put the bag in place as " + to + ": it exists";
    return false;
  }
#ifdef _WIN32
  if (MoveFileExA(from.c_str(), to.c_str(), 0) != 0) return true;
#else
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
#endif
  error = "cannot put the bag in place as " + to + ": " + std::strerror(errno);
  return false;
}

}  // namespace

Bag::~Bag() {
  if (!staging_.empty() && !done_) {
    host::keepFolder();
    host::removeFolderTree(staging_.c_str());
  }
}

int Bag::prepare(Options& o, std::string& error) {
  target_ = o.bag;
  while (target_.size() > 1 &&
         (target_.back() == '/' || target_.back() == '\\')) {
    target_.pop_back();
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target_, ec))) {
    error = "--bag " + o.bag + " exists: a bag is made afresh";
    return kExitUsage;
  }
  const fs::path where(target_);
  fs::path parent = where.parent_path();
  const std::string name = where.filename().string();
  if (name.empty() || name == "." || name == "..") {
    error = "--bag needs the name of a new directory";
    return kExitUsage;
  }
  if (!parent.empty() && !fs::is_directory(parent, ec)) {
    error = "--bag " + o.bag + ": " + parent.string() + " is not a directory";
    return kExitUsage;
  }
  // Beside the bag, so that the rename stays within one file system.
  staging_ = (parent / ("." + name + ".mswconv-" +
                        std::to_string(MSW_GETPID()) + ".bag"))
                 .string();
  host::removeFolderOnInterrupt(staging_);
  fs::create_directories(fs::path(staging_) / "data", ec);
  if (ec) {
    error = "cannot create " + staging_ + ": " + ec.message();
    return kExitFailed;
  }
  o.output = host::joinPath(staging_, "data") + "/";
  o.outputGiven = true;
  if (!o.extractDirectory.empty()) {
    o.extractDirectory =
        host::joinPath(host::joinPath(staging_, "data"), o.extractDirectory);
  }
  o.manifest = host::joinPath(staging_, kBagManifestName);
  return kExitOk;
}

void Bag::refuseNames(std::vector<Input>& inputs) {
  for (Input& input : inputs) {
    if (input.verdict == Input::Verdict::convert && !isUtf8(input.path)) {
      input.verdict = Input::Verdict::fail;
      input.reason = kNotUtf8;
    }
  }
}

bool Bag::complete(const Options& o, const std::string& runId,
                   std::string& error) {
  std::error_code ec;
  std::vector<std::string> payload;
  const fs::path root(staging_);
  for (fs::recursive_directory_iterator it(root / "data", ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) {
      payload.push_back(fs::relative(it->path(), root, ec).generic_string());
    }
  }
  if (ec) {
    error = "cannot list the bag's payload: " + ec.message();
    return false;
  }
  std::string manifest;
  uint64_t octets = 0;
  if (!digestLines(staging_, payload, manifest, octets, error)) return false;
  std::string info = "Bagging-Date: " + utcTimestamp().substr(0, 10) + "\n";
  info += "Payload-Oxum: " + std::to_string(octets) + "." +
          std::to_string(payload.size()) + "\n";
  info += "Bag-Software-Agent: mswconv " MSW_VERSION "\n";
  info += "External-Identifier: " + runId + "\n";
  for (const std::string& input : o.inputs) {
    info += "Internal-Sender-Description: " + infoValue(input) + "\n";
  }
  const std::string declaration =
      "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n";
  if (!writeText(host::joinPath(staging_, "bagit.txt"), declaration, error) ||
      !writeText(host::joinPath(staging_, "manifest-sha256.txt"), manifest,
                 error) ||
      !writeText(host::joinPath(staging_, "bag-info.txt"), info, error)) {
    return false;
  }
  std::string tags;
  uint64_t tagOctets = 0;
  if (!digestLines(staging_,
                   {"bagit.txt", "bag-info.txt", "manifest-sha256.txt",
                    kBagManifestName},
                   tags, tagOctets, error) ||
      !writeText(host::joinPath(staging_, "tagmanifest-sha256.txt"), tags,
                 error)) {
    return false;
  }
  if (!renameNew(staging_, target_, error)) return false;
  host::keepFolder();
  done_ = true;
  return true;
}

}  // namespace msw::cli
