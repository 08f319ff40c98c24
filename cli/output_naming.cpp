#include "cli/output_naming.h"

#include <cctype>
#include <filesystem>

#include "cli/console.h"
#include "host/plugin_loader.h"
#include "host/renderer.h"

namespace msw::cli {

namespace fs = std::filesystem;

namespace {

std::string parentOf(const std::string& key) {
  return fs::path(key).parent_path().generic_string();
}

}  // namespace

std::string stemOf(const std::string& input) {
  if (input == "-") return "stdin";
  std::string stem = fs::path(input).stem().string();
  // These would name the directory itself or its parent.
  if (stem.empty() || stem == "." || stem == "..") return "document";
  return stem;
}

std::string nameKey(std::string name) {
#if defined(_WIN32) || defined(__APPLE__)
  for (char& c : name) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
#endif
  return name;
}

std::string pathKey(const std::string& path) {
  std::error_code ec;
  fs::path where = fs::weakly_canonical(path, ec);
  if (ec) {
    ec.clear();
    where = fs::absolute(path, ec).lexically_normal();
  }
  return nameKey(where.generic_string());
}

OutputPlan::OutputPlan(const Options& o)
    : o_(o), extension_(host::formatExtension(o.format)) {}

int OutputPlan::prepare(std::string& error) {
  const bool several = o_.inputs.size() > 1;
  if (o_.outputGiven && o_.output != "-") {
    std::error_code ec;
    bool isDir = fs::is_directory(o_.output, ec);
    if (several && fs::exists(o_.output, ec) && !isDir) {
      error = "-o " + o_.output +
              " must be a directory when there are several inputs";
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
  stems_ = !directory_.empty() || extractPerInput_;
  if (!stems_) return kExitOk;
  if (!directory_.empty()) {
    // An output can only land on an input in the output directory; those
    // are the only inputs worth remembering.
    directoryKey_ = pathKey(directory_);
    for (const std::string& input : o_.inputs) {
      if (input == "-") continue;
      std::string key = pathKey(input);
      if (parentOf(key) == directoryKey_) inputsHere_.insert(std::move(key));
    }
  }
  // Every input's own stem goes to the first input that has it, before
  // any numbered name is handed out.
  for (size_t i = 0; i < o_.inputs.size(); ++i) {
    std::string natural = stemOf(o_.inputs[i]);
    if (!landsOnInput(natural)) owner_.emplace(nameKey(natural), i);
  }
  return kExitOk;
}

void OutputPlan::place(Job& job) {
  if (stems_) assignStem(job);
  if (!directory_.empty()) {
    job.output = outputOf(job.stem);
  } else if (o_.outputGiven && o_.output != "-") {
    job.output = o_.output;
  }
  if (!o_.extractDirectory.empty()) {
    job.extractDirectory = extractPerInput_
                               ? host::joinPath(o_.extractDirectory, job.stem)
                               : o_.extractDirectory;
  }
}

std::string OutputPlan::outputOf(const std::string& stem) const {
  return host::joinPath(directory_, stem + "." + extension_);
}

bool OutputPlan::landsOnInput(const std::string& stem) const {
  if (directory_.empty()) return false;
  std::string key = pathKey(outputOf(stem));
  if (parentOf(key) == directoryKey_) return inputsHere_.count(key) != 0;
  // The name in the directory leads elsewhere (a symbolic link): rare
  // enough to look through every input.
  for (const std::string& input : o_.inputs) {
    if (input != "-" && pathKey(input) == key) return true;
  }
  return false;
}

void OutputPlan::assignStem(Job& job) {
  const std::string natural = stemOf(job.input);
  auto own = owner_.find(nameKey(natural));
  if (own != owner_.end() && own->second == job.index) {
    job.stem = natural;
    return;
  }
  for (int k = 2; job.stem.empty(); ++k) {
    std::string candidate = natural + "-" + std::to_string(k);
    if (owner_.count(nameKey(candidate)) == 0 && !landsOnInput(candidate)) {
      owner_.emplace(nameKey(candidate), job.index);
      job.stem = candidate;
    }
  }
  auto holder = owner_.find(nameKey(natural));
  if (!directory_.empty()) {
    std::string why = landsOnInput(natural) || holder == owner_.end()
                          ? " is an input"
                          : " is the output of " + o_.inputs[holder->second];
    job.warnings.push_back("written as " + outputOf(job.stem) + " (" +
                           outputOf(natural) + why + ")");
  } else if (holder != owner_.end()) {
    job.warnings.push_back("its objects go to " +
                           host::joinPath(o_.extractDirectory, job.stem) +
                           " (" + host::joinPath(o_.extractDirectory, natural) +
                           " is for " + o_.inputs[holder->second] + ")");
  }
}

}  // namespace msw::cli
