#include "os/termination_signal.h"

#include <signal.h>

namespace vqx {
namespace {

// Written only by the handler; a signal handler can reach nothing but a static.
volatile sig_atomic_t g_termination_signal = 0;

void note_termination(int signal_number) { g_termination_signal = signal_number; }

}  // namespace

void catch_termination_signals() {
  struct sigaction action {};
  action.sa_handler = note_termination;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(SIGTERM, &action, nullptr);
  (void)::sigaction(SIGINT, &action, nullptr);
}

bool termination_requested() { return g_termination_signal != 0; }

}  // namespace vqx
