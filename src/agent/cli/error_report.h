// How the command line and the daemon's log print an error: the display
// sentence (the same text the status stores and the application shows), then,
// for the person reading a terminal or a log, indented lines with what the
// sentence leaves out: which operation failed on which path and the system's
// own words for it, and a hint where the cause is known.
#pragma once

#include <filesystem>
#include <string>

#include "error/agent_error.h"

namespace vqx::cli {

struct ErrorReportPaths {
  std::filesystem::path trust_file;  // the trust pin the command used, when known
};

// The indented lines that follow the display sentence, each ending in "\n";
// empty when there is nothing more to say.
std::string error_cause_lines(const AgentError& error, const ErrorReportPaths& paths = {});

}  // namespace vqx::cli
