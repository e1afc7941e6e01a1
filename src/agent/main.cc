// vqx-agent: one process runs exactly one command and exits 0 on success or
// 1 with one "VQX Agent: ..." line on standard error, followed by indented
// lines naming the cause when one is known.
#include <iostream>
#include <string>
#include <vector>

#include "agent/cli/command.h"
#include "keychain/item_secret_store.h"
#include "os/env.h"
#include "os/open_file_limit.h"
#include "os/this_process.h"

int main(int argc, char** argv) {
  // A closed output pipe must surface as a failed write (exit status 1), not kill the process.
  vqx::ignore_broken_pipes();
  // Every level of a backed-up folder holds one descriptor while it is walked.
  vqx::raise_open_file_limit();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

  // What the engine takes from the system, built once and handed to the command.
  vqx::Env env(vqx::open_default_secret_store);
  return vqx::cli::run_program(arguments, std::cout, std::cerr, vqx::kStandardInput, vqx::kStandardError, env);
}
