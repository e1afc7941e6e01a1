// The one way the OS layer starts a program and waits for its end, shared by
// the captured runs and the child processes. Only the OS layer's own files
// include this.
#pragma once

#include <sys/types.h>

#include <optional>

#include "error/result.h"
#include "os/captured_run.h"

namespace vqx {

// Spawns `tool` with stdin on the null device and stdout/stderr on the given
// descriptors (-1: the null device). Failure: Io.
Result<pid_t> spawn_tool(const ToolInvocation& tool, int out_fd, int err_fd);

// Waits for the end of `pid`, going on through interruptions; its exit status,
// nothing when a signal ended it. Failure: Io.
Result<std::optional<int>> wait_for_exit(pid_t pid);

}  // namespace vqx
