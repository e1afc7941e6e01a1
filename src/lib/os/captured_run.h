// Running a program to its end with a fixed environment. A system tool gets
// its input from the null device and has its two output streams either
// captured up to a bound or discarded; the root updater runs every tool
// through this one place. A supervised run (the application's runs of the
// engine) is bounded in time and hands its output on as it comes.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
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

// A supervised run: the program starts as the leader of a process group of
// its own, with SIGPIPE at its default action. Its standard input is fed
// `input` through a pipe, or inherited when there is none; both output
// streams are drained while it runs, so neither side can block the other
// however much it writes, and every piece read goes to its sink.
struct SupervisedInvocation {
  ToolInvocation tool;
  std::optional<std::string_view> input;
  std::chrono::steady_clock::time_point deadline;
  std::function<void(std::string_view)> out_sink;
  std::function<void(std::string_view)> err_sink;
};

struct SupervisedEnd {
  // The deadline came first: the whole process group was killed and reaped.
  bool timed_out = false;
  std::optional<int> exit_status;  // nothing after a signal or a failed wait
};

// Runs until the program exits or the deadline passes. The run ends when the
// program exits, even while a process it left behind still holds its output
// open: what is already in the pipes is read, nothing more is waited for.
// Failure (Io): the pipes could not be made or the program not started.
Result<SupervisedEnd> run_supervised(const SupervisedInvocation& run);

}  // namespace vqx
