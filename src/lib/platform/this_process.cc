#include "platform/this_process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vqx {

void ignore_broken_pipes() { (void)::signal(SIGPIPE, SIG_IGN); }

pid_t this_process_id() { return ::getpid(); }

bool running_as_root() { return ::geteuid() == 0; }

void start_own_session() { (void)::setsid(); }

bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace vqx
