// The Io errors of failed system calls. Each carries the errno and, for
// whoever debugs it, which call failed on what ("open /a/b"); users still see
// only the fixed Io sentence.
#pragma once

#include <string_view>

#include "error/agent_error.h"

namespace vqx {

// `call` failed on `subject` (a path, or empty for a descriptor) with `os_error`.
AgentError io_error(int os_error, std::string_view call, std::string_view subject = {});

// The same for the call that has just failed, with errno as it stands.
AgentError last_io_error(std::string_view call, std::string_view subject = {});

}  // namespace vqx
