/*
 * Turns stop signals and in-process stop requests into bytes in one pipe. The handler finds the
 * pipe through a process-wide static, so only one StopSignals may live at a time.
 */
#include "os/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vqx {
namespace {

// A signal handler can reach nothing but a static.
volatile sig_atomic_t g_stop_pipe = -1;

void note_stop(int) {
  const int fd = g_stop_pipe;
  if (fd < 0) return;
  const char byte = 's';
  // The handler may interrupt code that is about to read errno, so write must not leave its own
  // value there.
  const int saved = errno;
  (void)!::write(fd, &byte, 1);
  errno = saved;
}

void set_handlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(SIGTERM, &action, nullptr);
  (void)::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

StopSignals::StopSignals() {
  int fds[2];
  // Non-blocking, so a full pipe cannot hang the handler; it is readable already.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_end_ = UniqueFd(fds[0]);
  write_end_ = UniqueFd(fds[1]);
  g_stop_pipe = write_end_.get();
  set_handlers(note_stop);
}

StopSignals::~StopSignals() {
  if (!valid()) return;
  // Handlers go first, because the members close the pipe after this body.
  set_handlers(SIG_DFL);
  g_stop_pipe = -1;
}

void StopSignals::request_stop() const {
  const char byte = 'i';
  (void)!::write(write_end_.get(), &byte, 1);
}

}  // namespace vqx
