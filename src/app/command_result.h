// CommandResult: what one run of the engine answered.
#pragma once

#include <QString>

namespace vqx::app {

struct CommandResult {
  QString output;  // standard output, cut to its cap and trimmed
  QString error;   // standard error, cut to its cap and trimmed
  bool succeeded = false;  // the engine exited with status 0
  // The application ended the run at its time limit, or refused an answer
  // larger than it reads: a fault the user must see, not a passing failure.
  bool limit_exceeded = false;
};

}  // namespace vqx::app
