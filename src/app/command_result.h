// CommandResult: what one run of the engine answered.
#pragma once

#include <QString>

namespace vqx::app {

struct CommandResult {
  QString output;  // standard output, cut to its cap and trimmed
  QString error;   // standard error, cut to its cap and trimmed
  bool succeeded = false;  // the engine exited with status 0
};

}  // namespace vqx::app
