// What a command of vqx-agent is given: its options, its standard streams and
// the program's Env (clock, files, secret store, processes, sockets).
#pragma once

#include <ostream>
#include <string>

#include "agent/cli/options.h"
#include "error/result.h"
#include "os/env.h"

namespace vqx::cli {

struct CommandContext {
  Options options;
  std::ostream& out;
  Env& env;
  int input_fd = 0;
  // Standard error when it may carry a progress line (a terminal is checked
  // for before drawing); -1 when the command must draw nothing.
  int progress_fd = -1;
  // What exactly a refusal was about (such as the settings member at fault),
  // printed under the error's sentence on a terminal; never stored or sent.
  std::string error_detail = {};
};

using CommandFunction = Result<void> (*)(CommandContext& context);

// Runs one command line (without the program name) and returns its outcome.
// `COMMAND --help` prints the command's help and runs nothing; arguments the
// command ignores are named on `err` before it runs.
Result<void> run(std::span<const std::string> arguments, std::ostream& out, int input_fd, Env& env);

// The program: runs the command line with a progress line allowed on
// `progress_fd`, prints a failure as one "VQX Agent: " line on `err` followed
// by indented lines naming its cause, and returns the exit status.
int run_program(std::span<const std::string> arguments, std::ostream& out, std::ostream& err, int input_fd,
                int progress_fd, Env& env);

}  // namespace vqx::cli
