// Running mswconv as a user does, and the files it works on.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace msw::test {

namespace fs = std::filesystem;

// The path is built from MSW_BINARY_DIR, which the build has to define as a string literal. The
// tests run the program found there, not one from PATH.
inline std::string mswconv() {
  return std::string(MSW_BINARY_DIR) + "/bin/mswconv";
}
inline fs::path sourceDir() { return fs::path(MSW_SOURCE_DIR); }
inline fs::path examplesDir() { return sourceDir() / "examples"; }
inline fs::path goldenDir() { return sourceDir() / "tests" / "cli" / "golden"; }

// Makes one shell word of a string. Inside single quotes only the quote itself is special, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An
// empty string still gives a word, ''.
inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// Replaces what the file held. The parent directory must exist already, and a failed write is not
// reported.
inline void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  writeFile(path, std::string(bytes.begin(), bytes.end()));
}

struct RunResult {
  int status = -1;  // exit status, or -1 when killed
  std::string out;
  std::string err;
};

// A scratch directory per test, removed afterwards.
class Scratch {
 public:
  // The test name keeps tests of one process apart, the process id keeps test programs running at
  // the same time apart.
  explicit Scratch(const std::string& name)
      : dir_(fs::temp_directory_path() /
             ("mswconv_test_" + name + "_" + std::to_string(::getpid()))) {
    // A directory left by an earlier process with the same id would otherwise add its files to the
    // results of files().
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Scratch() { fs::remove_all(dir_); }
  const fs::path& dir() const { return dir_; }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

  // Runs `mswconv ARGS` (already quoted as needed) with `input` on standard
  // input (empty = none); `environment` is a list of NAME=VALUE words.
  RunResult run(const std::string& args, const std::string& stdinPath = "",
                const std::string& environment = "") const {
    fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    // The shell changes directory first, so relative names in the arguments, the input path and
    // the environment resolve in the scratch directory. Only the paths are quoted here; args and
    // environment go in as they are, and callers quote what needs it.
    std::string command =
        "cd " + quote(dir_.string()) + " && " +
        (environment.empty() ? "" : "env " + environment + " ") +
        quote(mswconv()) + " " + args + " <" +
        quote(stdinPath.empty() ? "/dev/null" : stdinPath) + " >" +
        quote(out.string()) + " 2>" + quote(err.string());
    RunResult r;
    int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readFile(out);
    r.err = readFile(err);
    // The captures lie in the scratch directory itself, and files() lists hidden files too, so
    // they must go before a test looks at what is left.
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  // Regular files left in the directory, hidden ones included.
  std::vector<std::string> files(const fs::path& sub = {}) const {
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(dir_ / sub)) {
      if (e.is_regular_file()) {
        names.push_back(fs::relative(e.path(), dir_ / sub).string());
      }
    }
    // Directory iteration has no fixed order; sorting lets tests compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path dir_;
};

}  // namespace msw::test
