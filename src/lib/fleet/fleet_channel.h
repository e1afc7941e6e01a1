// The fleet control channel over the rendezvous mailbox: polling for control
// messages from authorized targets (commands, handed out for execution, and
// managed policies, saved on the spot), sending encrypted results back and
// acknowledging events. Nothing is remembered between calls: an event stays
// in the mailbox until it is acknowledged, and is checked afresh whenever the
// service presents it again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/control_client.h"
#include "config/agent_config.h"
#include "error/result.h"
#include "keychain/item_secret_store.h"
#include "os/clock.h"
#include "os/utc_time.h"
#include "protocol/device_credential.h"
#include "protocol/fleet_command.h"
#include "protocol/fleet_result.h"

namespace vqx {

inline constexpr std::string_view kFleetPollPrepareFailed = "VQX could not prepare fleet polling";
inline constexpr std::string_view kFleetRecipientBindingInvalid = "VQX fleet event has an invalid recipient binding";
inline constexpr std::string_view kFleetSenderExpiryInvalid = "VQX fleet sender expiry is invalid";
inline constexpr std::string_view kFleetSenderNotAuthorized = "VQX fleet sender is not an authorized target";
inline constexpr std::string_view kFleetMessageMalformed = "VQX fleet message is malformed";
inline constexpr std::string_view kManagedPolicyMalformed = "VQX managed policy is malformed";
inline constexpr std::string_view kManagedPolicyIssueTimeInvalid = "VQX managed policy issue time is invalid";
inline constexpr std::string_view kManagedPolicyExceedsAuthority = "VQX managed policy exceeds repository authority";
inline constexpr std::string_view kFleetResultMismatch = "VQX fleet result does not match its command";
inline constexpr std::string_view kFleetTargetExpiryInvalid = "VQX fleet target expiry is invalid";
inline constexpr std::string_view kFleetResultTargetNotAuthorized = "VQX fleet result target is not authorized";
inline constexpr std::string_view kFleetResultSerializeFailed = "VQX could not serialize fleet result";
inline constexpr std::string_view kFleetResultPrepareFailed = "VQX could not prepare fleet result";
inline constexpr std::string_view kFleetAckInvalid = "VQX fleet event acknowledgement is invalid";

inline constexpr std::int64_t kManagedPolicyMaxAgeSeconds = 600;
inline constexpr std::int64_t kManagedPolicyMaxLeadSeconds = 60;

// A validated command of an authorized target, waiting to be executed,
// answered and acknowledged. Copies are cheap; the daemon keeps one when a
// command gets a second, final result.
struct PendingFleetCommand {
  FleetCommand command;
  std::string event_id;
  DeviceCredential sender;  // verified under the trust pin

  friend bool operator==(const PendingFleetCommand&, const PendingFleetCommand&) = default;
};

// The outcome of one poll: nothing to do, a managed policy that was saved
// and acknowledged, a command still to execute, or a command of an authorized
// target that can never be executed (it does not decode, or breaks a rule
// that time does not change) and is still to be answered as failed.
struct ControlEvent {
  enum class Kind { Nothing, PolicyApplied, Command, Refused };

  Kind kind = Kind::Nothing;
  // Command: the validated command. Refused: what could be read of it, its
  // id (a valid one) and its action (any short text); nothing else is set.
  std::optional<PendingFleetCommand> command;
  std::optional<AgentError> refusal;  // Refused only

  static ControlEvent nothing() { return {}; }
  static ControlEvent policy_applied() { return {Kind::PolicyApplied, std::nullopt, std::nullopt}; }
  static ControlEvent pending(PendingFleetCommand command) { return {Kind::Command, std::move(command), std::nullopt}; }
  static ControlEvent refused(PendingFleetCommand command, AgentError refusal) {
    return {Kind::Refused, std::move(command), std::move(refusal)};
  }
};

// One poll of the mailbox (wait at most 25 s). Events are taken in the order
// listed; one that fails its checks does not stop the next, and its error is
// returned only when no later event yields a command or a policy. Messages of
// other schemas (repository-key offers among them) are left queued unread.
// A refused event stays queued, except one that can never become valid (an
// expired command, a sender vouched for by the pin that is not a current
// target of this repository, a message of an authorized target that does not
// decode): that one is acknowledged, so dead events cannot fill the poll's
// window and hide later commands, and its refusal is reported once. A command
// of an authorized target that can never become valid and whose id and action
// can be read (from its text with invalid UTF-8 replaced, if need be) is
// handed back as Refused instead, to be answered as failed, which
// acknowledges it.
Result<ControlEvent> poll_control_message(ControlClient& client, const AgentConfig& config, SecretStore& store,
                                          const std::filesystem::path& managed_policy_path,
                                          std::uint8_t wait_seconds, Clock& clock = system_clock());

// Sends `result` to the command's sender and, only once that succeeded,
// acknowledges the command's event.
Result<void> send_fleet_result(ControlClient& client, const AgentConfig& config, SecretStore& store,
                               const PendingFleetCommand& pending, const FleetResult& result,
                               Clock& clock = system_clock());

// Sends `result` to `target` without acknowledging anything (an outcome
// reported after the agent restarted).
Result<void> send_fleet_result_to(ControlClient& client, const AgentConfig& config, SecretStore& store,
                                  const DeviceCredential& target, const FleetResult& result,
                                  Clock& clock = system_clock());

// Removes one event from this device's mailbox; a malformed id is refused
// before anything is sent.
Result<void> ack_fleet_event(ControlClient& client, std::string_view device_id, SecretStore& store,
                             std::string_view event_id);

// 24 to 68 bytes of ASCII letters, digits, "_" and "-", beginning "evt_".
bool valid_fleet_event_id(std::string_view event_id);

}  // namespace vqx
