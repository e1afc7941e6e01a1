/*
 * Sends one prepared snapshot to a chosen target and words the result. `connect_for_transfer`
 * opens the session, requires a relay, announces the device and selects the target; its connection
 * then carries the client into `transfer_prepared`. The reupload note links one run to the next:
 * it is read before the transfer, left when the target rejects the recovery point, and cleared
 * after success.
 */
#include "agent/backup/send_inventory.h"

#include "agent/backup/reupload_marker.h"
#include "client/control_client.h"
#include "client/targets.h"
#include "state/service_session.h"

namespace vqx::backup {

// Zero errors alone are not enough: a receipt with 0 errors and 0 files checked describes an empty
// backup, which succeeds but proves no recoverable data.
bool usable_as_recovery_evidence(const VerificationReceipt& receipt) {
  return receipt.errors == 0 && receipt.files_checked > 0;
}

std::string transfer_complete_line(const TransferOutcome& outcome) {
  std::string line = "VQX encrypted transfer complete: " + std::to_string(outcome.objects_uploaded) + " uploaded, " +
                     std::to_string(outcome.objects_reused) + " reused, status " + outcome.status + "; ";
  line += usable_as_recovery_evidence(outcome.receipt) ? "Recovery Ready."
                                                       : "successful empty backup with zero errors and no files.";
  return line;
}

Result<TransferConnection> connect_for_transfer(const ConnectRequest& request, SecretStore& store) {
  VQX_TRY(ServiceSession session, ServiceSession::open(request.env, request.state, request.trust_file));
  const AgentConfig& config = session.config;
  ControlClient& client = session.client;
  VQX_TRY(const DirectoryPayload directory, client.directory());
  // Tested before the announcement, so without a relay the device is not announced.
  if (!directory.relay) return AgentError::protocol(kRelayNotEnabled);

  VQX_RETURN_IF_ERROR(
      client.announce_with_progress(config.device_id, store, request.interval_minutes, std::nullopt, std::nullopt));
  VQX_TRY(const std::vector<TargetPeer> targets, client.targets(config.identity(), store));
  VQX_TRY(TargetPeer target, select_target(targets, request.requested_target, request.policy.preferred_target_device_id));
  // `client` refers into `session`, which ends with this function, so the client is moved into the
  // result to live on.
  return TransferConnection{std::move(client), std::move(target)};
}

Result<TransferOutcome> send_inventory(const SendInventoryRequest& request, SecretStore& store, std::ostream& out) {
  VQX_TRY(TransferConnection connection,
          connect_for_transfer(ConnectRequest{request.env, request.state, request.requested_target, request.trust_file,
                                              request.interval_minutes, request.policy},
                               store));
  // These refer into `connection`, which has to stay alive until the transfer returns.
  ControlClient& client = connection.client;
  const TargetPeer& target = connection.target;

  TransferRequest transfer{request.config,   target,         request.snapshot_directory,
                           request.snapshot, request.policy, request.cancel_marker,
                           request.progress, request.regenerate_absent};
  const auto reupload = reupload_marker_path(request.snapshot_directory, request.snapshot);
  // Without a well-formed fingerprint there is no marker path, and this stays false.
  transfer.upload_everything = reupload && reupload_requested(*reupload);
  transfer.uploaded_earlier = request.uploaded_earlier;
  auto outcome = transfer_prepared(client, store, transfer);
  if (outcome.has_error()) {
    const AgentError& error = outcome.error();
    // Only a rejected recovery point leaves the note. Other failures, such as a cancelled run, do
    // not show that objects at the target are damaged, so the next run may still reuse them.
    if (reupload && error.is(ErrorKind::Protocol) && error.text() == kRecoveryPointRejected) request_reupload(*reupload);
    return outcome;
  }
  // Reached only after success: if a full upload fails, the note remains and the next transfer
  // uploads everything again.
  if (reupload) clear_reupload(*reupload);
  out << transfer_complete_line(outcome.value()) << "\n";
  return outcome;
}

}  // namespace vqx::backup
