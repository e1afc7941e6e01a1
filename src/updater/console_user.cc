/*
 * Finds the name and numeric id of the user signed in at seat0 from the output of two command-line
 * tools. The session tool gives the active session, then that session's name and class, and the id
 * tool turns the name into a uid. Each answer is checked for length and characters before it
 * becomes an argument of the next command, so the steps can't be reordered. No session, a greeter
 * and an unacceptable name end in the same failure.
 */
#include "updater/console_user.h"

#include <string_view>

#include "product/system_layout.h"

namespace vqx::updater {
namespace {

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool is_session_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!is_name_character(c)) return false;
  }
  return true;
}

// Ten digits are enough for the largest 32-bit id, 4294967295. The text is checked but never
// converted, because ConsoleUser keeps the uid as a string.
bool is_user_id(std::string_view uid) {
  if (uid.empty() || uid.size() > 10 || uid == "0") return false;
  for (char c : uid) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// The first "key=value" line wins, and the "=" must follow the key directly: "Name" does not match
// "NameX=1". A missing key and an empty value both give an empty view.
std::string_view property(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim_white_space(text.substr(0, end));
    // Without the npos case, end + 1 would wrap to 0 and the last line would be read again
    // forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == '=') {
      return line.substr(key.size() + 1);
    }
  }
  return {};
}

// The user name of seat0's active session; empty when there is none or it is
// not a user's own session (a greeter is the login screen).
Result<std::string> active_session_user(Env& env, const UpdaterLayout& layout) {
  const std::string unavailable = platform_text("Updater could not identify the {session-user}.");
  const auto& tool = layout.tools.session_tool;
  VQX_TRY(const std::string session,
          bounded_command_output(env.processes(),
                                 tool_invocation(layout, tool,
                                                 {"show-seat", "seat0", "--property=ActiveSession", "--value"}),
                                 unavailable));
  // Output that is not a plain id counts as nobody signed in, not as a failure of the tool.
  if (!is_session_id(session)) return std::string();
  VQX_TRY(const std::string record,
          bounded_command_output(
              env.processes(),
              tool_invocation(layout, tool, {"show-session", session, "--property=Name", "--property=Class"}),
              unavailable));
  if (property(record, "Class") != "user") return std::string();
  return std::string(property(record, "Name"));
}

}  // namespace

bool is_acceptable_user_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name == "root" || name == "loginwindow") return false;
  for (char c : name) {
    if (!is_name_character(c)) return false;
  }
  return true;
}

Result<ConsoleUser> find_console_user(Env& env, const UpdaterLayout& layout) {
  VQX_TRY(std::string name, active_session_user(env, layout));
  // An empty name fails here too, which is how a missing session gets its message.
  if (!is_acceptable_user_name(name)) {
    return coordinator_failure(platform_text("No {session-user} is available for the protected restart."));
  }
  VQX_TRY(std::string uid, bounded_command_output(
                               env.processes(),
                               tool_invocation(layout, layout.tools.user_id_tool, {"-u", name}),
                               platform_text("Updater could not identify the {session-user} ID.")));
  // An account with another name but uid 0 passes the name check and is stopped here.
  if (!is_user_id(uid)) {
    return coordinator_failure(
        capitalised(platform_text("{session-user} ID is invalid for the protected restart.")));
  }
  return ConsoleUser{std::move(name), std::move(uid)};
}

}  // namespace vqx::updater
