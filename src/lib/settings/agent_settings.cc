/*
 * Validates, decodes, encodes, loads and saves the user's folder, schedule and exclusion record.
 * Decoding and encoding use the same field list, so a new field is added there and not in two
 * places here. Loading goes through the shared state record templates, which decode, then call
 * validate, and fall back to the defaults when there is no file. Saving validates first, so a
 * refused record leaves the file already on disk as it was.
 */
#include "settings/agent_settings.h"

#include <algorithm>
#include <set>

#include "records/settings_fields.h"
#include "settings/state_record.h"

namespace vqx {
namespace {

constexpr std::string_view kSettingsInvalid = "VQX Agent folder and schedule settings are invalid";
constexpr std::string_view kExclusionsInvalid = "VQX Agent exclusion settings are invalid";

bool valid_source(std::string_view source) {
  // The length test must come first, because front() on an empty string is undefined. "/Users"
  // passes and "Users" does not.
  return byte_length_between(source, 1, 4096) && source.find('\0') == std::string_view::npos && source.front() == '/';
}

bool has_duplicates(const std::vector<std::string>& items) {
  // The set holds views into items rather than copies, and entries are equal when their bytes are.
  std::set<std::string_view> seen;
  for (const auto& item : items) {
    if (!seen.insert(item).second) return true;
  }
  return false;
}

}  // namespace

bool valid_exclusion(std::string_view pattern) {
  // The explicit length 3 keeps the leading NUL in the search set; without it the literal would
  // end at that NUL and nothing would be searched for. "*.tmp" passes, while "*.*" has two stars
  // and fails.
  return byte_length_between(pattern, 1, 128) && pattern.find_first_of(std::string_view("\0/\\", 3)) == std::string_view::npos &&
         std::count(pattern.begin(), pattern.end(), '*') <= 1;
}

Result<void> AgentSettings::validate() const {
  // The interval runs from a quarter of an hour to 10080 minutes, which is 7 x 24 x 60, or one
  // week. An empty source list passes, so the default record can be saved.
  const bool shape_ok = schema == kAgentSettingsSchema && interval_minutes >= 15 && interval_minutes <= 10080 &&
                        sources.size() <= 32 && exclusions.size() <= 64;
  if (!shape_ok || !std::all_of(sources.begin(), sources.end(), [](const auto& s) { return valid_source(s); }) ||
      has_duplicates(sources)) {
    return AgentError::invalid_input(kSettingsInvalid);
  }
  // Exclusions are tested after the sources and have their own message, so a record with faults in
  // both reports the folder message.
  if (!std::all_of(exclusions.begin(), exclusions.end(), [](const auto& e) { return valid_exclusion(e); }) ||
      has_duplicates(exclusions)) {
    return AgentError::invalid_input(kExclusionsInvalid);
  }
  return ok();
}

std::vector<std::filesystem::path> AgentSettings::source_paths() const {
  return {sources.begin(), sources.end()};
}

std::optional<AgentSettings> AgentSettings::from_json(const JsonValue& document) {
  return records::decode_strict<AgentSettings>(document, records::agent_settings_fields<AgentSettings>());
}

std::string AgentSettings::to_json() const {
  return records::encode(*this, records::agent_settings_fields<AgentSettings>(), records::kStateFileForm);
}

Result<AgentSettings> load_settings(const std::filesystem::path& path) {
  return load_state_record_or_default<AgentSettings>(path, kAgentSettingsLimit);
}

Result<void> save_settings(const std::filesystem::path& path, const AgentSettings& settings) {
  return save_state_record(path, settings);
}

}  // namespace vqx
