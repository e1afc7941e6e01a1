/*
 * Turns the settings text into AgentSettings, stores it and words what is wrong when either step
 * refuses. The decisions lie with AgentSettings::from_json and validate(); after a refusal the
 * code looks at the same data again to find a sentence for the caller's detail string.
 * member_problem does this for the decoded document and settings_problem for the values.
 * configure_command decodes first and then saves, passing the same detail to both. A save writes
 * the settings and then brings the stored runtime status into line with them.
 */
#include "agent/commands/settings_document.h"

#include <algorithm>
#include <set>
#include <type_traits>
#include <vector>

#include "config/agent_config.h"
#include "os/private_file.h"
#include "records/settings_fields.h"
#include "settings/runtime_status.h"
#include "text/json_value.h"

namespace vqx::cli {
namespace {

constexpr std::string_view kTooLarge = "VQX Agent settings input is too large";
constexpr std::string_view kMalformed = "VQX Agent settings input is malformed";
constexpr std::string_view kWholeDiskSource = "VQX cannot back up the whole disk; choose folders inside it";

// Member names, presence and types in the messages and rules below are read from this table, so
// they follow a change to it.
constexpr auto kFields = records::agent_settings_fields<AgentSettings>();

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

template <typename M>
std::string member(M AgentSettings::*field) {
  return "Member " + in_quotes(records::member_name(kFields, field));
}

bool is_text(const JsonValue& v) { return v.as_string() != nullptr; }
bool is_truth(const JsonValue& v) { return v.as_bool() != nullptr; }
bool is_count(const JsonValue& v) { return v.as_unsigned().has_value(); }
// An empty list passes; a single item that is not text fails the whole list.
bool is_text_list(const JsonValue& v) {
  const JsonArray* items = v.as_array();
  if (items == nullptr) return false;
  for (const JsonValue& item : *items) {
    if (!is_text(item)) return false;
  }
  return true;
}

// The JSON type a member's value must have, whatever its range.
template <typename M>
bool has_shape(const JsonValue& v) {
  // bool has to be tested before the unsigned case, because std::is_unsigned_v<bool> is true and a
  // truth value would otherwise be required to be a number.
  if constexpr (std::is_same_v<M, std::string>) return is_text(v);
  else if constexpr (std::is_same_v<M, bool>) return is_truth(v);
  else if constexpr (std::is_unsigned_v<M>) return is_count(v);
  else return is_text_list(v);
}

// What a member's value must be, as people read it.
std::string_view expected_value(std::string_view name) {
  // A generic lambda, since pointers to members of different types have different types
  // themselves.
  const auto is = [&](auto field) { return name == records::member_name(kFields, field); };
  if (is(&AgentSettings::schema)) return "the text \"vqx.agent-settings.v1\"";
  if (is(&AgentSettings::enabled)) return "true or false";
  if (is(&AgentSettings::interval_minutes)) return "a whole number of minutes from 15 to 10080";
  if (is(&AgentSettings::sources)) return "a list of absolute folder paths";
  // Reached by every name not matched above, so a new field needs a line of its own or it is
  // described as a pattern list.
  return "a list of name patterns";
}

struct MemberRule {
  std::string_view name;
  bool required;
  std::string_view expected;  // what its value must be, as people read it
  bool (*fits)(const JsonValue&);
};

// The member's type is worked out inside decltype, so no AgentSettings is created; it selects
// which has_shape the rule points to.
template <typename F>
MemberRule rule_of(const F& f) {
  using Member = std::remove_cvref_t<decltype(std::declval<AgentSettings&>().*f.member)>;
  return {f.name, f.strict == records::Presence::Required, expected_value(f.name), &has_shape<Member>};
}

// Rules keep the table's order, which decides both the order of names in the unknown-member
// message and which missing member is reported first.
std::vector<MemberRule> member_rules() {
  return std::apply([](const auto&... f) { return std::vector<MemberRule>{rule_of(f)...}; }, kFields);
}

std::string member_names(const std::vector<MemberRule>& rules) {
  std::string names;
  for (const MemberRule& rule : rules) names += (names.empty() ? "" : ", ") + std::string(rule.name);
  return names;
}

// The first member problem of a decoded document, or nothing.
std::string member_problem(const JsonValue& document) {
  const JsonObject* object = document.as_object();
  if (object == nullptr) return "The settings document must be a JSON object.";
  const std::vector<MemberRule> rules = member_rules();
  std::set<std::string_view> seen;
  // Members are checked in document order and missing ones only afterwards. A document with an
  // unknown member that also lacks a required one is told about the unknown one.
  for (const auto& [name, value] : *object) {
    const auto rule = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.name == name; });
    if (rule == rules.end()) {
      return "Member " + in_quotes(name) + " is not a settings member (" + member_names(rules) + ").";
    }
    if (!seen.insert(rule->name).second) return "Member " + in_quotes(name) + " appears twice.";
    if (!rule->fits(value)) return "Member " + in_quotes(name) + " must be " + std::string(rule->expected) + ".";
  }
  for (const MemberRule& rule : rules) {
    if (rule.required && !seen.contains(rule.name)) return "Member " + in_quotes(rule.name) + " is missing.";
  }
  return {};
}

// State and message test their conditions in a different order. Disabled with no folders gives
// "paused" with the request to choose a folder; enabled with a folder but not enrolled gives
// "setup-required" with the message that settings were saved.
void describe_saved_settings(AgentRuntimeStatus& status, const AgentSettings& settings, bool enrolled) {
  status.enrolled = enrolled;
  if (!settings.enabled) status.state = "paused";
  else if (settings.sources.empty()) status.state = "setup-required";
  else status.state = enrolled ? "connected" : "setup-required";

  if (settings.sources.empty()) status.message = "Choose at least one folder to protect.";
  else if (settings.enabled) status.message = "Folder and schedule settings were saved.";
  else status.message = "Automatic backups are paused.";
  status.last_error.reset();
}

}  // namespace

Result<AgentSettings> decode_settings_document(std::string_view text, std::string& detail) {
  // Exactly the limit is accepted. configure_command reads up to one byte more, so that longer
  // input shows up here. No detail is set, as the message says it all.
  if (text.size() > kAgentSettingsLimit) return AgentError::invalid_input(kTooLarge);
  const auto document = parse_json(text);
  if (!document) {
    detail = "The input is not one valid JSON document.";
    return AgentError::encoding(kMalformed);
  }
  auto settings = AgentSettings::from_json(*document);
  if (!settings) {
    detail = member_problem(*document);
    // member_problem checks names, presence and types but no ranges. An interval of 5 passes it as
    // a count, so an empty answer leaves the values themselves as the cause.
    if (detail.empty()) detail = "A member's value is out of range.";
    return AgentError::encoding(kMalformed);
  }
  return std::move(*settings);
}

// Returns the first problem in a fixed order, schema, interval, folders, then patterns, or an
// empty string when it finds none.
std::string settings_problem(const AgentSettings& settings) {
  if (settings.schema != kAgentSettingsSchema) {
    return member(&AgentSettings::schema) + " must be \"vqx.agent-settings.v1\".";
  }
  // Both ends are allowed: 15 and 10080 pass, 14 and 10081 do not. expected_value words the same
  // range and has to change with it.
  if (settings.interval_minutes < 15 || settings.interval_minutes > 10080) {
    return member(&AgentSettings::interval_minutes) + " must be from 15 to 10080.";
  }
  if (settings.sources.size() > 32) return member(&AgentSettings::sources) + " names more than 32 folders.";
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < settings.sources.size(); ++i) {
    const std::string& source = settings.sources[i];
    const std::string where = member(&AgentSettings::sources) + " item " + std::to_string(i + 1);
    // The empty test must come first, since front() on an empty string is undefined.
    if (source.empty() || source.front() != '/') return where + " is not an absolute path.";
    if (source.size() > 4096 || source.find('\0') != std::string::npos) return where + " is not a usable path.";
    // Compared as plain text, so "/a" and "/a/" count as two folders.
    if (!seen.insert(source).second) return where + " repeats an earlier folder.";
  }
  if (settings.exclusions.size() > 64) return member(&AgentSettings::exclusions) + " names more than 64 patterns.";
  // The set still holds the folders; emptying it makes patterns compare with each other only.
  seen.clear();
  for (std::size_t i = 0; i < settings.exclusions.size(); ++i) {
    const std::string where = member(&AgentSettings::exclusions) + " item " + std::to_string(i + 1);
    if (!valid_exclusion(settings.exclusions[i])) {
      return where + " must be 1 to 128 bytes without \"/\" or \"\\\" and with at most one \"*\".";
    }
    if (!seen.insert(settings.exclusions[i]).second) return where + " repeats an earlier pattern.";
  }
  return {};
}

Result<void> save_configured_settings(const StateDirectory& state, const AgentSettings& settings,
                                      std::string& detail) {
  // Stored settings may still name "/", but a target could never be told
  // about it, so new settings must not.
  if (std::find(settings.sources.begin(), settings.sources.end(), "/") != settings.sources.end()) {
    return AgentError::invalid_input(kWholeDiskSource);
  }
  // validate() decides, and settings_problem supplies only the wording, so a rule changed in one
  // needs the same change in the other.
  if (auto valid = settings.validate(); valid.has_error()) {
    detail = settings_problem(settings);
    return valid;
  }
  // Settings are written before the status, so the status does not announce settings that failed
  // to save. If a later step fails, the command reports an error although the new settings are
  // already stored.
  VQX_RETURN_IF_ERROR(state.save(settings));

  // The stored status is loaded and changed, not built anew, so fields that
  // describe_saved_settings does not set keep their values.
  VQX_TRY(AgentRuntimeStatus status, state.load_status());
  describe_saved_settings(status, settings, state.enrolled());
  VQX_RETURN_IF_ERROR(state.save(status));
  return ok();
}

}  // namespace vqx::cli
