// sources: the folders to back up, without writing JSON. Without words it
// lists them one a line; "add PATH..." and "remove PATH..." change them and
// save through the same checks and the same save as configure.
#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "agent/commands/commands.h"
#include "agent/commands/settings_document.h"
#include "os/file_layer.h"

namespace vqx::cli {
namespace {

constexpr std::string_view kSourcesUsage = "Use vqx-agent sources, sources add PATH... or sources remove PATH...";
constexpr std::string_view kNoPaths = "Name at least one folder after add or remove";
constexpr std::string_view kNotAFolder = "VQX Agent can only back up an existing folder";
constexpr std::string_view kNotConfigured = "That folder is not one of the folders VQX Agent backs up";

// The words after "sources", without --state and its value.
std::vector<std::string> words_of(std::span<const std::string> arguments) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--state") {
      ++i;
      continue;
    }
    words.push_back(arguments[i]);
  }
  return words;
}

// The folder as it is stored: its absolute path with links resolved, so the
// same folder reached another way is the same source.
Result<std::string> existing_folder(const std::string& given, std::string& detail) {
  std::error_code error;
  const auto resolved = std::filesystem::canonical(given, error);
  if (!error) {
    const auto info = status_following_links(resolved);
    if (info.has_value() && is_directory_status(*info)) return resolved.native();
  }
  detail = given + " is not an existing folder.";
  return AgentError::invalid_input(kNotAFolder);
}

// The stored source that `given` names: itself, its absolute form, or the
// folder it resolves to (a folder that is gone can still be removed).
std::optional<std::string> configured_match(const AgentSettings& settings, const std::string& given) {
  std::error_code error;
  std::vector<std::string> forms{given, std::filesystem::absolute(given, error).lexically_normal().native()};
  const auto resolved = std::filesystem::canonical(given, error);
  if (!error) forms.push_back(resolved.native());
  for (const std::string& form : forms) {
    if (std::find(settings.sources.begin(), settings.sources.end(), form) != settings.sources.end()) return form;
  }
  return std::nullopt;
}

Result<void> add_sources(AgentSettings& settings, std::span<const std::string> paths, bool first_settings,
                         std::string& detail) {
  for (const std::string& path : paths) {
    VQX_TRY(std::string folder, existing_folder(path, detail));
    if (std::find(settings.sources.begin(), settings.sources.end(), folder) == settings.sources.end()) {
      settings.sources.push_back(std::move(folder));
    }
  }
  // Choosing the first folders is asking for backups: settings that did not
  // exist yet start enabled on the default schedule.
  if (first_settings) settings.enabled = true;
  return ok();
}

Result<void> remove_sources(AgentSettings& settings, std::span<const std::string> paths, std::string& detail) {
  for (const std::string& path : paths) {
    const auto match = configured_match(settings, path);
    if (!match) {
      detail = path + " is not configured.";
      return AgentError::invalid_input(kNotConfigured);
    }
    std::erase(settings.sources, *match);
  }
  return ok();
}

}  // namespace

Result<void> sources_command(CommandContext& context) {
  VQX_TRY(const auto state, context.options.state_directory());
  const std::vector<std::string> words = words_of(context.options.arguments());
  VQX_TRY(AgentSettings settings, state.load_settings());
  if (words.empty()) {
    for (const std::string& source : settings.sources) context.out << source << "\n";
    return ok();
  }
  const std::string_view action = words.front();
  const std::span<const std::string> paths = std::span(words).subspan(1);
  if (action != "add" && action != "remove") return AgentError::invalid_input(kSourcesUsage);
  if (paths.empty()) return AgentError::invalid_input(kNoPaths);

  std::error_code missing;
  const bool first_settings = !std::filesystem::exists(state.settings_file(), missing);
  if (action == "add") VQX_RETURN_IF_ERROR(add_sources(settings, paths, first_settings, context.error_detail));
  else VQX_RETURN_IF_ERROR(remove_sources(settings, paths, context.error_detail));
  VQX_RETURN_IF_ERROR(save_configured_settings(state, settings, context.error_detail));
  context.out << "VQX Agent folder and schedule settings saved.\n";
  return ok();
}

}  // namespace vqx::cli
