#include "cli/interrupts.h"

#include <csignal>

#include "host/output/atomic_file.h"

#ifndef _WIN32
#include <pthread.h>
#endif

namespace msw::cli {

namespace {

extern "C" void onInterrupt(int sig) {
  host::abandonFiles();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void handleInterrupts() {
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
#ifdef SIGHUP
  std::signal(SIGHUP, onInterrupt);
#endif
#ifdef SIGPIPE
  // A reader of standard output that goes away ends the run as usual, but
  // without leaving extracted objects half-written.
  std::signal(SIGPIPE, onInterrupt);
#endif
#ifdef SIGXFSZ
  // A file-size limit is a failed write with its reason, not the end of
  // the run with files half made.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

InterruptsHeld::InterruptsHeld() {
#ifndef _WIN32
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
#endif
}

InterruptsHeld::~InterruptsHeld() {
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
#endif
}

}  // namespace msw::cli
