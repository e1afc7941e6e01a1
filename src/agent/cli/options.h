// Option lookup over a command's arguments: the first exact match of an
// option name wins, its value is the next argument whatever it looks like,
// and arguments that match no option of the command are ignored.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/result.h"
#include "state/state_directory.h"

namespace vqx::cli {

inline constexpr std::string_view kMissingRequiredPath = "A required VQX Agent path option is missing";
inline constexpr std::string_view kMissingValue = "An VQX Agent option is missing its value";
inline constexpr std::string_view kInvalidText = "An VQX Agent option contains invalid text";

class Options {
 public:
  explicit Options(std::span<const std::string> arguments) : arguments_(arguments) {}

  // A text option (--target, --api, --connect): must be valid UTF-8.
  Result<std::optional<std::string>> text(std::string_view name) const;
  // A path option: any bytes.
  Result<std::optional<std::filesystem::path>> path(std::string_view name) const;
  Result<std::filesystem::path> required_path(std::string_view name) const;
  bool flag(std::string_view name) const;

  // --state if given, else the default state directory. The default is looked
  // up even when --state is given, so a missing user profile always fails.
  Result<StateDirectory> state_directory() const;
  // --trust if given, else the installed trust file.
  Result<std::filesystem::path> trust_file() const;

  std::span<const std::string> arguments() const { return arguments_; }

 private:
  Result<std::optional<std::string>> raw_value(std::string_view name) const;

  std::span<const std::string> arguments_;
};

}  // namespace vqx::cli
