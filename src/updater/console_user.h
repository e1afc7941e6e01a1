// The user signed in at the console: the one whose engine service is
// restarted and whose application is replaced.
#pragma once

#include <string>

#include "error/result.h"
#include "updater/coordinator_context.h"

namespace vqx::updater {

struct ConsoleUser {
  std::string name;
  std::string uid;  // decimal, never "0"
};

Result<ConsoleUser> find_console_user(Env& env, const UpdaterLayout& layout);

// 1 to 64 bytes of ASCII letters, digits, ".", "_" and "-", and not root or
// the login window.
bool is_acceptable_user_name(std::string_view name);

}  // namespace vqx::updater
