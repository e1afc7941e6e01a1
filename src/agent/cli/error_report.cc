#include "cli/error_report.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "help/command_help.h"
#include "platform/system_layout.h"
#include "state/state_directory.h"

namespace vqx::cli {
namespace {

// The path an Io context names: what follows the call's name ("open /a/b").
std::string_view context_path(std::string_view context) {
  const auto space = context.find(' ');
  return space == std::string_view::npos ? std::string_view() : context.substr(space + 1);
}

std::string hint(const AgentError& error, std::string_view path, const ErrorReportPaths& paths) {
  if (error.os_error() != ENOENT || path.empty()) return {};
  if (StateDirectory::names_config_file(path)) {
    return "This computer is not enrolled in this state directory; run vqx-agent enroll first.";
  }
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
  if (error.is(ErrorKind::Io) && (!error.context().empty() || error.os_error() != 0)) {
    const std::string system_words = error.os_error() != 0 ? std::strerror(error.os_error()) : "";
    std::string cause = error.context();
    if (!cause.empty() && !system_words.empty()) cause += ": ";
    cause += system_words;
    lines += "  " + help::shown_text(cause) + "\n";
    const std::string advice = hint(error, context_path(error.context()), paths);
    if (!advice.empty()) lines += "  " + help::shown_text(advice) + "\n";
  }
  return lines;
}

}  // namespace vqx::cli
