#include "cli/output_naming.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <mutex>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "cli/console.h"
#include "host/plugin/plugin_loader.h"
#include "host/writers/writer.h"

namespace msw::cli {

namespace fs = std::filesystem;

namespace {

// Where the output of an input found in `subdirectory` goes, or its
// objects.
std::string below(const std::string& root, const std::string& subdirectory) {
  return subdirectory.empty() ? root : host::joinPath(root, subdirectory);
}

// The subdirectory is part of the key, so "a/letter" and "b/letter" may both keep the stem
// "letter".
std::string stemKey(const std::string& subdirectory, const std::string& stem) {
  return nameKey(subdirectory.empty() ? stem : subdirectory + "/" + stem);
}

}  // namespace

std::string stemOf(const std::string& input) {
  if (input == "-") return "stdin";
#ifdef _WIN32
  std::string stem = fs::path(input).stem().string();
#else
  // Of the last name alone: a path object of a deep path holds every part.
  std::string stem =
      fs::path(input.substr(input.find_last_of('/') + 1)).stem().string();
#endif
  // These would name the directory itself or its parent.
  if (stem.empty() || stem == "." || stem == "..") return "document";
  return stem;
}

std::string nameKey(std::string name) {
#if defined(_WIN32) || defined(__APPLE__)
  for (char& c : name) {
    // std::tolower is undefined for most negative values, which a plain char above 0x7F may have,
    // hence the cast.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
#endif
  return name;
}

std::string pathKey(const std::string& path) {
  std::error_code ec;
  // weakly_canonical accepts a path whose end does not exist, so an output not yet written gets a
  // key too.
  fs::path where = fs::weakly_canonical(path, ec);
  if (ec) {
    ec.clear();
    where = fs::absolute(path, ec).lexically_normal();
  }
  return nameKey(where.generic_string());
}

namespace {

bool isSeparator(fs::path::value_type c) {
  return c == '/' || c == fs::path::preferred_separator;
}

// Where the last name of `path` starts. By text: a path object of a deep
// path holds every one of its parts.
size_t lastNameAt(const fs::path::string_type& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (isSeparator(path[i - 1])) return i;
  }
  return 0;
}

bool dotName(const fs::path::string_type& name) {
  return name.size() <= 2 && name.find_first_not_of('.') == name.npos;
}

// What a name is, without following a link.
enum class Look { absent, link, other, unreadable };
Look lookAt(const fs::path::string_type& path) {
#ifdef _WIN32
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(fs::path(path), ec);
  if (status.type() == fs::file_type::not_found) return Look::absent;
  if (ec) return Look::unreadable;
  return fs::is_symlink(status) ? Look::link : Look::other;
#else
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? Look::absent
                                               : Look::unreadable;
  }
  return S_ISLNK(info.st_mode) ? Look::link : Look::other;
#endif
}

}  // namespace

std::string PathKeys::operator()(const std::string& path, bool* absent) {
  // A name that is no link lies where its directory really is: one look at
  // the name, and the directory's own resolution once for all its files,
  // where resolving the whole path looks at every component of it.
#ifdef _WIN32
  const Text text = fs::path(path).native();
#else
  const Text& text = path;
#endif
  const size_t at = lastNameAt(text);
  const Text name = text.substr(at);
  const Look look = lookAt(text);
  if (absent != nullptr) *absent = look == Look::absent;
  if (name.empty() || dotName(name) || look == Look::link ||
      look == Look::unreadable) {
    return pathKey(path);
  }
  // The parent as written, separators after it dropped ("a//b" is in "a").
  size_t parentEnd = at;
  while (parentEnd > 1 && isSeparator(text[parentEnd - 1])) --parentEnd;
  const Text parent = at == 0 ? Text(1, '.') : text.substr(0, parentEnd);
  const std::string* real = directory(parent);
  if (real == nullptr) return pathKey(path);
  return nameKey(below(*real, name));
}

// `name` in the directory `real` (a generic path).
std::string PathKeys::below(const std::string& real, const Text& name) {
  const std::string child = fs::path(name).generic_string();
  return !real.empty() && real.back() == '/' ? real + child
                                             : real + "/" + child;
}

const std::string* PathKeys::directory(const Text& dir) {
  {
    std::shared_lock<std::shared_mutex> reading(lock_);
    auto known = directories_.find(dir);
    if (known != directories_.end()) return &known->second;
  }
  std::unique_lock<std::shared_mutex> writing(lock_);
  return resolve(dir);
}

// Each directory from the one above it, so that a deep tree costs a look
// per level rather than a resolution of every level above each one. Kept
// as strings, and walked up by one copy of the text.
const std::string* PathKeys::resolve(const Text& text) {
#ifdef _WIN32
  // Drives and shares make the walk up by text a guess: resolved whole.
  auto known = directories_.find(text);
  if (known != directories_.end()) return &known->second;
  std::error_code ec;
  std::string real = fs::weakly_canonical(fs::path(text), ec).generic_string();
  if (ec) return nullptr;
  return &directories_.emplace(text, std::move(real)).first->second;
#else
  // Up to the nearest directory known, or one that must be resolved whole
  // (a link, a name like "..", the top).
  std::vector<size_t> ends;  // of each level still to resolve, deepest first
  Text at = text;
  const std::string* base = nullptr;
  for (;;) {
    auto known = directories_.find(at);
    if (known != directories_.end()) {
      base = &known->second;
      break;
    }
    const size_t nameAt = lastNameAt(at);
    const size_t slash = nameAt == 0 ? Text::npos : nameAt - 1;
    const Text name = at.substr(nameAt);
    const bool plain = slash != Text::npos && slash > 0 && !name.empty() &&
                       !dotName(name) && !isSeparator(at[slash - 1]);
    const Look look = plain ? lookAt(at) : Look::unreadable;
    if (look == Look::link || look == Look::unreadable) {
      std::error_code ec;
      std::string real =
          fs::weakly_canonical(fs::path(at), ec).generic_string();
      if (ec) return nullptr;
      base = &directories_.emplace(at, std::move(real)).first->second;
      break;
    }
    ends.push_back(at.size());
    at.resize(slash);
  }
  // Down again, a name at a time.
  size_t start = at.size();
  for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
    std::string real = below(*base, text.substr(start + 1, *end - start - 1));
    base = &directories_.emplace(text.substr(0, *end), std::move(real))
                .first->second;
    start = *end;
  }
  return base;
#endif
}

// Only references to the options and inputs are kept, so both must outlive the plan, and prepare
// sees whatever the vector holds by then.
OutputPlan::OutputPlan(const Options& o, const std::vector<Input>& inputs)
    : o_(o), inputs_(inputs), extension_(host::formatExtension(o.format)) {}

int OutputPlan::makeDirectory(std::string& error) {
  // -r counts as several even with one name, since a walk may find many files.
  const bool several = o_.inputs.size() > 1 || o_.recursive;
  if (o_.outputGiven && o_.output != "-") {
    std::error_code ec;
    bool isDir = fs::is_directory(o_.output, ec);
    if (several && fs::exists(o_.output, ec) && !isDir) {
      error = "-o " + o_.output +
              (o_.recursive ? " must be a directory with -r"
                            : " must be a directory when there are several "
                              "inputs");
      return kExitUsage;
    }
    // Several inputs, an existing directory, or a name that says it is
    // one.
    if (several || isDir || o_.output.back() == '/') {
      fs::create_directories(o_.output, ec);
      if (ec) {
        error =
            "cannot create the directory " + o_.output + ": " + ec.message();
        return kExitFailed;
      }
      directory_ = o_.output;
    }
  }
  extractPerInput_ = several && !o_.extractDirectory.empty();
  return kExitOk;
}

namespace {
// Inputs per chunk of the look: enough that a chunk's directory is
// resolved once for many files, few enough to spread a small batch.
constexpr size_t kLookChunk = 64;
}  // namespace

void OutputPlan::begin() {
  stems_ = !directory_.empty() || extractPerInput_;
  chunks_ = 0;
  if (!stems_) return;
  if (!directory_.empty()) {
    directoryKey_ = keys_(directory_);
    if (!o_.manifest.empty()) manifestKey_ = keys_(o_.manifest);
  }
  inputKeys_.assign(inputs_.size(), std::string());
  outputKeys_.assign(inputs_.size(), std::string());
  outputAbsent_.assign(inputs_.size(), 0);
  chunks_ = (inputs_.size() + kLookChunk - 1) / kLookChunk;
}

void OutputPlan::look(size_t chunk) {
  if (directory_.empty()) return;  // nothing can land on an input
  // The chunks share the plan's directories, each resolved once: a chunk of
  // its own would resolve a deep tree from its top again.
  PathKeys& keys = keys_;
  const size_t end = std::min(inputs_.size(), (chunk + 1) * kLookChunk);
  for (size_t i = chunk * kLookChunk; i < end; ++i) {
    const Input& input = inputs_[i];
    if (input.path != "-") inputKeys_[i] = keys(input.path);
    if (input.verdict != Input::Verdict::convert) continue;
    bool absent = false;
    outputKeys_[i] =
        keys(outputOf(input.subdirectory, stemOf(input.path)), &absent);
    outputAbsent_[i] = absent ? 1 : 0;
  }
}

void OutputPlan::claim() {
  if (!stems_) return;
  if (!directory_.empty()) {
    // An output can only land on an input in the output directory's tree;
    // those are the only inputs worth remembering.
    const std::string prefix = directoryKey_ + "/";
    for (const std::string& key : inputKeys_) {
      if (!key.empty() && key.compare(0, prefix.size(), prefix) == 0) {
        inputsHere_.insert(key);
      }
    }
  }
  // Every input's own stem goes to the first input that has it, before
  // any numbered name is handed out.
  for (size_t i = 0; i < inputs_.size(); ++i) {
    const Input& input = inputs_[i];
    if (input.verdict != Input::Verdict::convert) continue;
    if (directory_.empty() || !landsOnInputKey(outputKeys_[i])) {
      owner_.emplace(stemKey(input.subdirectory, stemOf(input.path)), i);
    }
  }
  std::vector<std::string>().swap(outputKeys_);
}

void OutputPlan::place(Job& job) {
  if (stems_) assignStem(job);
  if (!directory_.empty()) {
    job.output = outputOf(job.subdirectory, job.stem);
    job.outputAbsent = job.index < outputAbsent_.size() &&
                       outputAbsent_[job.index] != 0 &&
                       job.stem == stemOf(job.input);
  } else if (o_.outputGiven && o_.output != "-") {
    job.output = o_.output;
  }
  if (!o_.extractDirectory.empty()) {
    job.extractDirectory =
        extractPerInput_
            ? host::joinPath(below(o_.extractDirectory, job.subdirectory),
                             job.stem)
            : o_.extractDirectory;
  }
}

std::string OutputPlan::outputOf(const std::string& subdirectory,
                                 const std::string& stem) const {
  return host::joinPath(below(directory_, subdirectory),
                        stem + "." + extension_);
}

bool OutputPlan::landsOnInput(const std::string& subdirectory,
                              const std::string& stem, bool* absent) const {
  if (directory_.empty()) return false;
  return landsOnInputKey(keys_(outputOf(subdirectory, stem), absent));
}

bool OutputPlan::landsOnInputKey(const std::string& key) const {
  if (!manifestKey_.empty() && key == manifestKey_) return true;
  const std::string prefix = directoryKey_ + "/";
  if (key.compare(0, prefix.size(), prefix) == 0) {
    return inputsHere_.count(key) != 0;
  }
  // The name in the directory leads elsewhere (a symbolic link): rare
  // enough to look through every input.
  return std::find(inputKeys_.begin(), inputKeys_.end(), key) !=
         inputKeys_.end();
}

void OutputPlan::assignStem(Job& job) {
  const std::string natural = stemOf(job.input);
  const std::string& below = job.subdirectory;
  auto own = owner_.find(stemKey(below, natural));
  if (own != owner_.end() && own->second == job.index) {
    job.stem = natural;
    return;
  }
  // The loop runs only while job.stem is empty, so the job must arrive without one.
  for (int k = 2; job.stem.empty(); ++k) {
    std::string candidate = natural + "-" + std::to_string(k);
    if (owner_.count(stemKey(below, candidate)) == 0 &&
        !landsOnInput(below, candidate)) {
      owner_.emplace(stemKey(below, candidate), job.index);
      job.stem = candidate;
    }
  }
  auto holder = owner_.find(stemKey(below, natural));
  if (!directory_.empty()) {
    const std::string taken = outputOf(below, natural);
    std::string why;
    // The manifest is tested first because landsOnInput is true for it as well. A natural stem
    // without an owner was refused in prepare, so the last branch can rely on holder.
    if (!manifestKey_.empty() && keys_(taken) == manifestKey_) {
      why = " is the manifest";
    } else if (landsOnInput(below, natural) || holder == owner_.end()) {
      why = " is an input";
    } else {
      why = " is the output of " + inputs_[holder->second].path;
    }
    job.warnings.push_back("written as " + outputOf(below, job.stem) + " (" +
                           taken + why + ")");
  } else if (holder != owner_.end()) {
    job.warnings.push_back("its objects go to " +
                           host::joinPath(o_.extractDirectory, job.stem) +
                           " (" + host::joinPath(o_.extractDirectory, natural) +
                           " is for " + inputs_[holder->second].path + ")");
  }
}

}  // namespace msw::cli
