// What a program asks about, or sets for, its own process.
#pragma once

#include <sys/types.h>

namespace vqx {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// A write to a pipe whose reader has gone fails with an error instead of
// ending the process.
void ignore_broken_pipes();

// The process id of this process.
pid_t this_process_id();

// The effective user id of this process.
uid_t effective_user_id();

// True when this process runs with the effective user id of root.
bool running_as_root();

// Detaches this process from its session and terminal (a new session with
// itself as leader); errors are ignored.
void start_own_session();

// SIGTERM and SIGINT held back in this thread and every thread it starts
// afterwards, for wait_for_stop_signal to take.
void block_stop_signals();

// Waits until SIGTERM or SIGINT arrives (after block_stop_signals).
void wait_for_stop_signal();

// True when no process with `pid` exists any more.
bool process_is_gone(pid_t pid);

}  // namespace vqx
