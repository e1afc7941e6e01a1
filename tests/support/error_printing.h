// Lets GoogleTest print an AgentError as its kind and text when an
// expectation about it fails.
#pragma once

#include <ostream>

#include "error/agent_error.h"

namespace vqx {

inline void PrintTo(const AgentError& error, std::ostream* out) {
  *out << "AgentError(kind " << static_cast<int>(error.kind()) << ", \"" << error.text() << "\")";
}

}  // namespace vqx
