// Interrupts, hang-ups and a closed pipe end the run without leaving a
// half-written file.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

namespace msw::cli {

// Installs the handlers that abandon the files under way and end the
// process as the signal would.
void handleInterrupts();

// Interrupts from outside are taken on the main thread, which creates no
// files: the handler waits there for a worker's create or rename to finish,
// which it could not do on that worker's own thread. Threads started while
// one of these lives keep interrupts blocked; SIGPIPE stays with the thread
// that wrote to the pipe.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
#ifndef _WIN32
  sigset_t old_;
#endif
};

}  // namespace msw::cli
