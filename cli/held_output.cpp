#include "cli/held_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/model/document_model.h"
#include "host/plugin/plugin_loader.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace msw::cli {

namespace fs = std::filesystem;

bool writeStdout(std::string_view bytes, std::string* error) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
      std::fflush(stdout) == 0) {
    return true;
  }
  if (error != nullptr) {
    *error =
        std::string("cannot write to standard output: ") + std::strerror(errno);
  }
  return false;
}

bool SpoolOutput::open(std::string* error) {
  // The scratch file is only made for an output too big to hold in memory:
  // most held outputs never need one.
  (void)error;
  return true;
}

bool SpoolOutput::write(std::string_view bytes) {
  if (!error_.empty()) return false;
  // The subtraction cannot wrap, since pending_ never exceeds kBufferBytes. With 60000 bytes
  // pending, a piece of 5536 still fits, while one of 5537 goes on to the scratch file.
  if (bytes.size() <= kBufferBytes - pending_.size()) {
    pending_.append(bytes);
    return true;
  }
  if (fd_ < 0 && (fd_ = host::openScratchFile(&error_)) < 0) return false;
  // What is pending goes out first, so the file keeps the order of the writes; a piece as big as
  // the buffer then skips it.
  if (!drain()) return false;
  if (bytes.size() >= kBufferBytes) return writeAll(bytes);
  pending_.append(bytes);
  return true;
}

bool SpoolOutput::finish() {
  if (fd_ < 0) return error_.empty();
  return drain();
}

bool SpoolOutput::copyToStdout(std::string* error) {
  StdoutOutput out;
  if (copyTo(out, error)) return true;
  if (error != nullptr && error->empty()) *error = out.error;
  return false;
}

bool SpoolOutput::copyTo(host::Output& out, std::string* error) {
  if (fd_ < 0) {
    if (!error_.empty()) {
      if (error != nullptr && error->empty()) *error = error_;
      return false;
    }
    return pending_.empty() || out.write(pending_);
  }
  if (!drain() || ::lseek(fd_, 0, SEEK_SET) != 0) {
    if (error != nullptr && error->empty()) *error = error_;
    return false;
  }
  std::vector<char> chunk(kBufferBytes);
  for (;;) {
    auto n = ::read(fd_, chunk.data(), static_cast<unsigned>(chunk.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error != nullptr) {
        *error = std::string("cannot read back the held output: ") +
                 std::strerror(errno);
      }
      return false;
    }
    if (n == 0) return true;
    if (!out.write(std::string_view(chunk.data(), static_cast<size_t>(n)))) {
      return false;
    }
  }
}

void SpoolOutput::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SpoolOutput::drain() {
  if (pending_.empty()) return error_.empty();
  bool ok = writeAll(pending_);
  // Emptied even after a failed write; error_ stays set and makes later writes return false.
  pending_.clear();
  return ok;
}

bool SpoolOutput::writeAll(std::string_view bytes) {
  while (!bytes.empty() && error_.empty()) {
    // The cap keeps the count within what one call can take and report. A call may also write less
    // than asked, so the loop advances by n.
    unsigned chunk = bytes.size() > (1u << 30)
                         ? (1u << 30)
                         : static_cast<unsigned>(bytes.size());
    auto n = ::write(fd_, bytes.data(), chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = std::string("cannot hold the output for standard output: ") +
               std::strerror(errno);
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return error_.empty();
}

ObjectStash::~ObjectStash() {
  if (fd_ >= 0) ::close(fd_);
}

bool ObjectStash::save(const std::string& path, std::span<const uint8_t> data,
                       std::string* error) {
  if (fd_ < 0 && (fd_ = host::openScratchFile(error)) < 0) return false;
  const uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    unsigned chunk =
        left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
    auto n = ::write(fd_, p, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error != nullptr) {
        *error =
            "cannot hold object data: " + std::string(std::strerror(errno));
      }
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Recorded only once its bytes are all in the file. An empty object is recorded too, with size
  // 0, and commit creates an empty file for it.
  Written object{path, data.size(), "", ""};
  if (describe_) {
    object.sha256 = host::sha256Hex(data);
    object.mediaType = host::mediaTypeName(host::mediaTypeOf(data));
  }
  objects_.push_back(std::move(object));
  return true;
}

bool ObjectStash::stage(const std::string& directory,
                        host::AtomicFolder& folder, std::string* error) {
  if (objects_.empty()) return true;
  std::error_code ec;
  // The folder's parent: the folder itself appears whole, with the output.
  const fs::path parent = fs::path(directory).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) {
    *error = "cannot create " + parent.string() + ": " + ec.message();
    return false;
  }
  if (!folder.open(directory, error)) return false;
  if (::lseek(fd_, 0, SEEK_SET) != 0) {
    *error =
        std::string("cannot read back object data: ") + std::strerror(errno);
    return false;
  }
  std::vector<char> chunk(1 << 16);
  for (const Written& object : objects_) {
    host::AtomicFile file;
    const std::string staged = host::joinPath(
        folder.path(), fs::path(object.path).filename().string());
    if (!file.open(staged, error)) return false;
    uint64_t left = object.size;
    while (left > 0) {
      auto n =
          ::read(fd_, chunk.data(),
                 static_cast<unsigned>(std::min<uint64_t>(left, chunk.size())));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = "cannot read back object data";
        return false;
      }
      if (!file.write(chunk.data(), static_cast<size_t>(n))) {
        *error = file.error();
        return false;
      }
      left -= static_cast<uint64_t>(n);
    }
    if (!file.commit(error)) return false;
  }
  return true;
}

bool ObjectStash::anyExists() const {
  for (const Written& object : objects_) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(object.path, ec))) return true;
  }
  return false;
}

}  // namespace msw::cli
