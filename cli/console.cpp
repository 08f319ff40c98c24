// Standard error is shared by the workers and the progress bar: every line
// goes out under one lock, and a bar on the line is cleared first.
#include "cli/console.h"

#include <atomic>
#include <mutex>

#include "host/writers/writer.h"

#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace msw::cli {

namespace {

std::mutex g_stderrLock;
std::atomic<bool> g_barShown{false};

void clearBarLocked() {
  if (g_barShown.exchange(false)) std::fputs("\r\033[K", stderr);
}

}  // namespace

// On Windows the NUL device counts as a character device too, so ask for a
// console instead.
bool isTerminal(std::FILE* file) {
#ifdef _WIN32
  DWORD mode = 0;
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
#else
  return isatty(fileno(file)) != 0;
#endif
}

// File names come from wherever the documents came from; none of their
// bytes may act on the user's terminal. Windows passes them in its ANSI code
// page, where 0x80 to 0x9F are letters and marks, not controls.
std::string printableMessage(const std::string& text) {
#ifdef _WIN32
  std::string line = text;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return line;
#else
  return host::printableName(text);
#endif
}

void message(const std::string& text) {
  std::string line = printableMessage(text);
  std::lock_guard<std::mutex> lock(g_stderrLock);
  clearBarLocked();
  std::fprintf(stderr, "mswconv: %s\n", line.c_str());
}

void drawBar(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_stderrLock);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  g_barShown = true;
}

void clearBar() {
  std::lock_guard<std::mutex> lock(g_stderrLock);
  clearBarLocked();
}

// Option values are shown as file names are: they come from the same
// places.
int usageError(const std::string& text) {
  std::fprintf(stderr, "mswconv: %s\nTry 'mswconv --help'.\n",
               printableMessage(text).c_str());
  return kExitUsage;
}

int failure(const std::string& text) {
  std::fprintf(stderr, "mswconv: %s\n", printableMessage(text).c_str());
  return kExitFailed;
}

}  // namespace msw::cli
