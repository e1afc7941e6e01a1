// Runs a program of this build as a child process for end-to-end tests:
// arguments, standard input bytes, captured output and exit status.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vqx::test {

struct ProgramResult {
  int exit_status = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

struct ProgramRun {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::string input;
  std::map<std::string, std::string> environment;  // added to (or replacing) the inherited environment
};

ProgramResult run_program(const ProgramRun& run);

// Path of a program built by this build, such as "src/agent/vqx-agent".
std::filesystem::path built_program(std::string_view relative);

}  // namespace vqx::test
