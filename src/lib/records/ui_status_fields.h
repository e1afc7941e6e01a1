// The field table of the ui-status document "vqx.agent-ui-status.v1": the
// engine writes it (compact, every object's members in byte order of their
// names) and the application reads it leniently. It embeds the settings, the
// transfer policy, the runtime status and the progress through their own
// tables, with the few members only this document has.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include "records/field_table.h"
#include "records/settings_fields.h"
#include "records/state_fields.h"

namespace vqx::records {

inline constexpr std::string_view kUiStatusSchema = "vqx.agent-ui-status.v1";

// The progress record plus its elapsed time, present only while reportable.
template <typename R>
constexpr auto ui_progress_fields() {
  return join(backup_progress_fields<R>(),
              std::tuple{field("elapsedSeconds", &R::elapsed_seconds, Presence::Omissible)});
}

// The runtime status plus the progress and whether the last backup is Recovery Ready.
template <typename R>
constexpr auto ui_runtime_fields() {
  using Progress = std::remove_cvref_t<decltype(std::declval<R&>().backup_progress)>;
  return join(runtime_status_fields<R>(),
              std::tuple{record_field("backupProgress", &R::backup_progress,
                                      ui_progress_fields<typename optional_value<Progress>::type>(),
                                      Presence::Optional),
                         field("recoveryReady", &R::recovery_ready, Presence::Optional)});
}

template <typename R>
constexpr auto ui_status_fields() {
  using Settings = std::remove_cvref_t<decltype(std::declval<R&>().settings)>;
  using Policy = std::remove_cvref_t<decltype(std::declval<R&>().transfer_policy)>;
  using Runtime = std::remove_cvref_t<decltype(std::declval<R&>().runtime)>;
  return std::tuple{
      field("agentVersion", &R::agent_version),
      record_field("runtime", &R::runtime, ui_runtime_fields<Runtime>()),
      field("schema", &R::schema),
      record_field("settings", &R::settings, agent_settings_fields<Settings>()),
      record_field("transferPolicy", &R::transfer_policy, transfer_policy_fields<Policy>()),
  };
}

}  // namespace vqx::records
