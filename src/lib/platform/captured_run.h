// Running a system tool to its end with a fixed environment, input from the
// null device and its two output streams either captured up to a bound or
// discarded. The root updater runs every tool through this one place.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"

namespace vqx {

struct CaptureLimits {
  std::size_t out = 4096;
  std::size_t err = 4096;
};

struct CapturedRun {
  std::optional<int> exit_status;  // nothing when a signal ended the tool
  std::string out;                 // at most the limit + 1 bytes; the rest is read and dropped
  std::string err;
  bool out_exceeded = false;  // more than the limit was written
  bool err_exceeded = false;
};

struct ToolInvocation {
  std::filesystem::path program;
  std::vector<std::string> arguments;    // without the program name
  std::vector<std::string> environment;  // "NAME=value", the whole environment
};

// A program's output with white space (space, tab, line feed, carriage
// return, vertical tab, form feed) removed at both ends.
std::string_view trim_white_space(std::string_view text);

// This process's own environment, for running a program of our own as we run.
std::vector<std::string> inherited_environment();

// Runs the tool to its end capturing both streams. Failure (Io): the tool
// could not be started or waited for.
Result<CapturedRun> run_captured(const ToolInvocation& tool, const CaptureLimits& limits);

// Runs the tool to its end with its output on the null device; returns its
// exit status (nothing after a signal). Failure (Io) as above.
Result<std::optional<int>> run_discarding_output(const ToolInvocation& tool);

}  // namespace vqx
