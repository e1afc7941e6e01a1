// send_inventory: hands one prepared snapshot to a target. It checks the
// installed trust pin against the enrollment, reads the verified service
// directory, announces presence, picks the target among the authorized ones
// and transfers; on success it prints the transfer line. `send` uses it for
// an already prepared snapshot, a backup for each folder it prepares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "client/control_client.h"
#include "config/agent_config.h"
#include "error/result.h"
#include "keychain/item_secret_store.h"
#include "os/env.h"
#include "settings/transfer_policy.h"
#include "snapshot/prepared_snapshot.h"
#include "state/state_directory.h"
#include "transfer/transfer_prepared.h"

namespace vqx::backup {

inline constexpr std::string_view kRelayNotEnabled = "The VQX encrypted beta relay is not enabled";

struct SendInventoryRequest {
  Env& env;                     // the service session's clock
  const StateDirectory& state;  // its enrollment opens the service session
  const AgentConfig& config;
  const std::filesystem::path& snapshot_directory;
  const PreparedSnapshot& snapshot;
  const std::optional<std::string>& requested_target;
  const std::filesystem::path& trust_file;
  std::uint32_t interval_minutes;  // for the presence announcement
  const TransferPolicy& policy;
  CancelMarker cancel_marker;
  TransferProgressSink progress;
  ObjectRegenerator regenerate_absent = nullptr;
  const UploadedIds* uploaded_earlier = nullptr;  // the segments this backup sent during its preparation
};

Result<TransferOutcome> send_inventory(const SendInventoryRequest& request, SecretStore& store, std::ostream& out);

// What choosing the target takes, and what it gives: the service session and the target.
struct ConnectRequest {
  Env& env;
  const StateDirectory& state;
  const std::optional<std::string>& requested_target;
  const std::filesystem::path& trust_file;
  std::uint32_t interval_minutes;
  const TransferPolicy& policy;
};
struct TransferConnection {
  ControlClient client;
  TargetPeer target;
};

// The steps of send_inventory before the transfer: trust pin, directory,
// presence and the choice of target (the same choice for the same inputs).
Result<TransferConnection> connect_for_transfer(const ConnectRequest& request, SecretStore& store);

// The line printed after a verified transfer.
std::string transfer_complete_line(const TransferOutcome& outcome);

// A receipt counts as recovery evidence when the target checked files and found no errors.
bool usable_as_recovery_evidence(const VerificationReceipt& receipt);

}  // namespace vqx::backup
