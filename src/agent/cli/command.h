// What a command of vqx-agent is given: its options and its standard streams.
#pragma once

#include <ostream>

#include "cli/options.h"
#include "error/result.h"

namespace vqx::cli {

struct CommandContext {
  Options options;
  std::ostream& out;
  int input_fd = 0;
};

using CommandFunction = Result<void> (*)(CommandContext& context);

// Runs one command line (without the program name) and returns its outcome.
Result<void> run(std::span<const std::string> arguments, std::ostream& out, int input_fd);

}  // namespace vqx::cli
