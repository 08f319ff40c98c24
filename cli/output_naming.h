// Where each input's output and extracted objects go, and the names that
// keep them apart.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "cli/job.h"
#include "cli/options.h"

namespace msw::cli {

// An input's file name without its extension; "stdin" for '-'.
std::string stemOf(const std::string& input);

// File names compare without case where the system ignores it.
std::string nameKey(std::string name);

// Where a file would really be, for telling two paths apart.
std::string pathKey(const std::string& path);

// pathKey for many paths, most in a few directories: each directory is
// resolved once. A directory renamed or linked elsewhere while one of these
// lives is not seen again. Safe to share between threads: the directories
// are resolved once for all of them.
class PathKeys {
 public:
  // `absent`, when given: set when nothing had the name as it was looked
  // at.
  std::string operator()(const std::string& path, bool* absent = nullptr);

 private:
  using Text = std::filesystem::path::string_type;
  const std::string* directory(const Text& dir);
  const std::string* resolve(const Text& dir);
  static std::string below(const std::string& real, const Text& name);

  std::shared_mutex lock_;
  // Nodes stay where they are as others are added: the pointers handed out
  // hold.
  std::map<Text, std::string> directories_;
};

// Decides where each input's output and objects go. Each input gets a stem
// of its own for its output in the output directory (when there is one) and
// its objects in the extract directory (when there are several inputs): its
// file name without the extension, or, when an earlier input has that or
// the output would land on an input, the first free "-2", "-3", ... after
// it. Nothing overwrites another input's output, an input or the manifest,
// and the user is told. Inputs found by -r go to the same place below the
// output directory as they were found below the named one. The plan keeps
// only the names claimed so far; each input is placed when it is taken, in
// input order.
class OutputPlan {
 public:
  OutputPlan(const Options& o, const std::vector<Input>& inputs);

  // Makes the output directory when there is one (it must be there before
  // the inputs are gathered, to be left out of the walk); kExitOk, or the
  // exit status with the reason in `error`.
  int makeDirectory(std::string& error);
  // The output directory; "" when there is none.
  const std::string& directory() const { return directory_; }

  // Claims each input's own stem, once every input is known. In three
  // steps, so that the look at each input and its output can be spread
  // over threads: begin(), then look() at every chunk (each once, on any
  // thread, side by side), then claim(), which hands the stems out in
  // input order.
  void begin();
  size_t chunks() const { return chunks_; }
  void look(size_t chunk);
  void claim();

  bool toStdout() const {
    return directory_.empty() && !(o_.outputGiven && o_.output != "-");
  }

  // Fills in job's output, stem and extract directory; inputs come in order.
  void place(Job& job);

 private:
  std::string outputOf(const std::string& subdirectory,
                       const std::string& stem) const;
  bool landsOnInput(const std::string& subdirectory, const std::string& stem,
                    bool* absent = nullptr) const;
  bool landsOnInputKey(const std::string& key) const;
  void assignStem(Job& job);

  const Options& o_;
  const std::vector<Input>& inputs_;
  const std::string extension_;
  std::string directory_;  // "" = no output directory
  bool extractPerInput_ = false;
  bool stems_ = false;
  std::string directoryKey_;
  std::set<std::string> inputsHere_;  // path keys of inputs in its tree
  std::string manifestKey_;
  // Shared by place(), under the work queue's lock, and the chunks of
  // look(), side by side.
  mutable PathKeys keys_;
  // subdirectory/stem key -> the input that has it
  std::map<std::string, size_t> owner_;
  // By input, from look(): where it really is (with an output directory),
  // where its own output would be, and whether that name was free when the
  // plan was made (a byte each, since chunks fill them side by side).
  size_t chunks_ = 0;
  std::vector<std::string> inputKeys_;
  std::vector<std::string> outputKeys_;
  std::vector<char> outputAbsent_;
};

}  // namespace msw::cli
