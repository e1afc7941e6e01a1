/*
 * Builds the indented lines printed below an error's sentence: first the cause, joined from the
 * error's context and the system's words for its error number, then advice when a file it
 * recognises is missing. An error that is not I/O, or that has neither an operation nor an error
 * number, yields an empty string.
 */
#include "agent/cli/error_report.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "agent/help/command_help.h"
#include "product/system_layout.h"
#include "state/state_directory.h"

namespace vqx::cli {
namespace {

std::string hint(const AgentError& error, std::string_view path, const ErrorReportPaths& paths) {
  // Advice is given only for a missing file, and only when there is a path to compare.
  if (error.os_error() != ENOENT || path.empty()) return {};
  if (StateDirectory::names_config_file(path)) {
    return "This computer is not enrolled in this state directory; run vqx-agent enroll first.";
  }
  // Paths are compared as exact text, so another spelling of the same file gets no hint.
  const bool trust = (!paths.trust_file.empty() && path == paths.trust_file.native()) ||
                     path == installed_trust_file().native();
  if (trust) {
    return "The trust pin " + std::string(path) +
           " is missing; install the VQX Agent package or name another with --trust PATH.";
  }
  return {};
}

}  // namespace

std::string error_cause_lines(const AgentError& error, const ErrorReportPaths& paths) {
  std::string lines;
  if (error.is(ErrorKind::Io) && (!error.io_context().operation.empty() || error.os_error() != 0)) {
    const std::string system_words = error.os_error() != 0 ? std::strerror(error.os_error()) : "";
    std::string cause = error.context();
    if (!cause.empty() && !system_words.empty()) cause += ": ";
    cause += system_words;
    lines += "  " + help::shown_text(cause) + "\n";
    const std::string advice = hint(error, error.io_context().subject, paths);
    if (!advice.empty()) lines += "  " + help::shown_text(advice) + "\n";
  }
  return lines;
}

}  // namespace vqx::cli
