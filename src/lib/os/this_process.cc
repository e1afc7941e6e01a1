/*
 * Thin wrappers over process-wide system calls, plus a pair that blocks the stop signals and then
 * takes them synchronously with sigwait.
 */
#include "os/this_process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vqx {

void ignore_broken_pipes() { (void)::signal(SIGPIPE, SIG_IGN); }

pid_t this_process_id() { return ::getpid(); }

uid_t effective_user_id() { return ::geteuid(); }

bool running_as_root() { return ::geteuid() == 0; }

void start_own_session() { (void)::setsid(); }

namespace {

sigset_t stop_signal_set() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

}  // namespace

// Call this before starting threads: one that leaves the signals unblocked could receive them and
// end the process by their default action.
void block_stop_signals() {
  const sigset_t signals = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void wait_for_stop_signal() {
  const sigset_t signals = stop_signal_set();
  int received = 0;
  sigwait(&signals, &received);
}

// Signal 0 delivers nothing and only checks the target; EPERM means the process exists but belongs
// to someone else.
bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace vqx
