/*
 * Looks options up by scanning the argument view afresh on each call; nothing is parsed ahead or
 * marked as used. raw_value does the search, text and path put their own rules on top of it, and
 * the state and trust lookups add a default. An absent option is an empty optional rather than an
 * error, but a value option whose name is the last argument is refused.
 */
#include "agent/cli/options.h"

#include <algorithm>

#include "product/system_layout.h"
#include "product/user_state_directory.h"
#include "text/utf8.h"

namespace vqx::cli {

Result<std::optional<std::string>> Options::raw_value(std::string_view name) const {
  const auto found = std::find(arguments_.begin(), arguments_.end(), name);
  if (found == arguments_.end()) return std::optional<std::string>();
  if (std::next(found) == arguments_.end()) return AgentError::invalid_input(kMissingValue);
  // A value is not taken out of later searches: in `--source --target x`, --source gets "--target"
  // and --target still gets "x".
  return std::optional<std::string>(*std::next(found));
}

Result<std::optional<std::string>> Options::text(std::string_view name) const {
  VQX_TRY(auto value, raw_value(name));
  if (value && !is_valid_utf8(*value)) return AgentError::invalid_input(kInvalidText);
  return value;
}

Result<std::optional<std::filesystem::path>> Options::path(std::string_view name) const {
  VQX_TRY(auto value, raw_value(name));
  if (!value) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(std::move(*value));
}

Result<std::filesystem::path> Options::required_path(std::string_view name) const {
  VQX_TRY(auto value, path(name));
  if (!value) return AgentError::invalid_input(kMissingRequiredPath);
  return std::move(*value);
}

bool Options::flag(std::string_view name) const {
  return std::find(arguments_.begin(), arguments_.end(), name) != arguments_.end();
}

Result<StateDirectory> Options::state_directory() const {
  VQX_TRY(auto given, path("--state"));
  VQX_TRY(auto fallback, default_state_directory());
  return StateDirectory(given ? std::move(*given) : std::move(fallback));
}

Result<std::filesystem::path> Options::trust_file() const {
  VQX_TRY(auto given, path("--trust"));
  return given ? std::move(*given) : installed_trust_file();
}

}  // namespace vqx::cli
