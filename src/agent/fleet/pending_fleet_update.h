// PendingFleetUpdate: the one agent update a target ordered, carried across
// the engine's own restart in "pending-fleet-update.json", and what the
// daemon is to do with it at a given moment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "os/utc_time.h"
#include "state/state_directory.h"
#include "text/json_value.h"

namespace vqx::fleet {

inline constexpr std::string_view kPendingUpdateSchema = "vqx.pending-fleet-update.v1";
inline constexpr std::size_t kPendingUpdateLimit = 16384;
inline constexpr std::int64_t kFleetUpdateLimitSeconds = 480;

inline constexpr std::string_view kPhaseAccepted = "accepted";
inline constexpr std::string_view kPhaseInstalling = "installing";
inline constexpr std::string_view kPhaseInstalled = "installed";
inline constexpr std::string_view kPhaseRestartRequested = "restart-requested";
inline constexpr std::string_view kPhaseFailed = "failed";

inline constexpr std::string_view kPendingUpdateTimeInvalid = "VQX pending update time is invalid";
inline constexpr std::string_view kPendingUpdateStateInvalid = "VQX pending update state is invalid";
inline constexpr std::string_view kPendingUpdateUnsafe = "VQX pending update permissions or size are unsafe";
inline constexpr std::string_view kPendingUpdateMalformed = "VQX pending update state is malformed";
inline constexpr std::string_view kPendingUpdateEncodeFailed = "VQX could not encode pending update state";
inline constexpr std::string_view kPendingUpdateTooLarge = "VQX pending update state is too large";
inline constexpr std::string_view kUpdateWorkerIncomplete =
    "The Agent update worker did not complete the installation.";

struct PendingFleetUpdate {
  std::string schema{kPendingUpdateSchema};
  std::string command_id;
  std::string event_id;
  std::string repository_id;
  std::string target_device_id;
  std::string expected_version;
  std::string requested_at;
  std::string updated_at;
  std::string phase{kPhaseAccepted};
  std::optional<std::string> error;  // the failure text, in "failed" only

  Result<void> validate() const;
  // Strict: any other key is malformed; a missing `error` is null.
  static std::optional<PendingFleetUpdate> from_json(const JsonValue& document);
  // Compact, keys in the order above, `error` always written.
  std::string to_json() const;

  friend bool operator==(const PendingFleetUpdate&, const PendingFleetUpdate&) = default;
};

// Nothing when there is no file; otherwise the validated record or an error.
Result<std::optional<PendingFleetUpdate>> load_pending_update(const StateDirectory& state);
// Validates, then replaces the file atomically (0600, state directory 0700).
Result<void> save_pending_update(const StateDirectory& state, const PendingFleetUpdate& update);
// Deletes the file once its outcome reached the target. Failure: Io.
Result<void> remove_pending_update(const StateDirectory& state);

struct PendingUpdateDecision {
  enum class Kind { InProgress, RestartRequired, Completed, Failed };
  Kind kind = Kind::InProgress;
  std::string failure;  // Failed only

  friend bool operator==(const PendingUpdateDecision&, const PendingUpdateDecision&) = default;
};

// What the daemon running `engine_version` does with `update` at `now`.
PendingUpdateDecision pending_update_decision(const PendingFleetUpdate& update, UtcTime now,
                                              std::string_view engine_version);

}  // namespace vqx::fleet
