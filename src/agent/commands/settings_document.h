// The settings document that configure reads and that sources edits: its
// decoding with a refusal that names the member at fault, and the one way
// both commands check and save settings and describe them in the status.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/result.h"
#include "settings/agent_settings.h"
#include "state/state_directory.h"

namespace vqx::cli {

// Decodes one settings document; the refusals keep their fixed sentences, and
// `detail` says which member is wrong and how.
Result<AgentSettings> decode_settings_document(std::string_view text, std::string& detail);

// What is wrong with settings that do not validate, naming the member.
std::string settings_problem(const AgentSettings& settings);

// Checks the settings, saves them and describes them in the runtime status;
// a refusal's `detail` names the member at fault.
Result<void> save_configured_settings(const StateDirectory& state, const AgentSettings& settings,
                                      std::string& detail);

}  // namespace vqx::cli
