// transfer_prepared: moves one prepared snapshot to one target through the
// relay and returns only once the target has verified the recovery point and
// its signed receipt has checked out. It asks which objects the target
// already holds durably, uploads the missing ones in windows of 256, one
// window and one request at a time, within the transfer policy, commits the
// root (in one request or as a paged inventory) and polls until the target
// reports its verification.
//
// Nothing is persisted: an interrupted transfer is run again, and the relay's
// durable receipts make it upload only what the target does not have yet.
// The prepared snapshot is only read, except that an object it lists without
// holding it (a chunk a backup took from its file index) is brought back by
// the request's regenerator when the relay reports it missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/control_client.h"
#include "config/agent_config.h"
#include "error/result.h"
#include "keychain/item_secret_store.h"
#include "os/clock.h"
#include "protocol/target_peer.h"
#include "protocol/verification_receipt.h"
#include "settings/transfer_policy.h"
#include "snapshot/prepared_snapshot.h"
#include "transfer/relay_endpoint.h"
#include "transfer/transfer_progress.h"
#include "transfer/transfer_waits.h"
#include "transfer/uploaded_ids.h"

namespace vqx {

inline constexpr std::string_view kNeedsSegmentedTarget =
    "This backup needs an VQX target with segmented-manifest-v1 support; update the target and retry";
inline constexpr std::string_view kTransfersPaused = "VQX transfers are paused in Agent settings";
inline constexpr std::string_view kWaitingForUnmetered =
    "VQX is waiting for an unmetered network; change Network policy to allow this transfer";
inline constexpr std::string_view kNoReceiptProgress =
    "The VQX target did not make encrypted-object receipt progress within five minutes";
inline constexpr std::string_view kManifestDescriptorMissing =
    "VQX prepared snapshot is missing its manifest descriptor";
inline constexpr std::string_view kDurableReceiptMissing =
    "The VQX target has not confirmed durable receipt of every encrypted object";
inline constexpr std::string_view kRecoveryPointRejected = "The VQX target rejected this recovery point";
inline constexpr std::string_view kVerificationStalled =
    "The VQX target stopped reporting verification progress for five minutes";
inline constexpr std::string_view kVerificationBudgetExceeded =
    "The VQX target did not return signed recovery verification within the bounded large-snapshot window";

inline constexpr std::size_t kWindowObjects = 256;
inline constexpr std::size_t kQueryBatchObjects = 128;
inline constexpr std::size_t kSingleCommitObjects = 4095;  // besides the root
inline constexpr std::uint32_t kCommitAttempts = 3;
inline constexpr std::chrono::seconds kReceiptProgressLimit{300};

struct TransferOutcome {
  std::string commit_id;
  std::string status;       // "verified"
  std::string captured_at;  // the prepared snapshot's preparedAt
  VerificationReceipt receipt;
  std::uint64_t objects_uploaded = 0;
  std::uint64_t objects_reused = 0;
};

// Stores the object of a listed descriptor whose file the snapshot directory
// lacks, and returns the stored object's descriptor.
using ObjectRegenerator = std::function<Result<ObjectDescriptor>(const ObjectDescriptor& absent)>;

// What one transfer sends, where to, and under which rules.
struct TransferRequest {
  const AgentConfig& config;
  const TargetPeer& target;
  const std::filesystem::path& snapshot_directory;
  const PreparedSnapshot& snapshot;
  const TransferPolicy& policy;
  CancelMarker cancel_marker;     // none: the transfer cannot be cancelled
  TransferProgressSink progress;  // none: events are dropped
  ObjectRegenerator regenerate_absent = nullptr;  // none: an absent object file is an error
  // Upload every object once even when the relay reports it received: after
  // the target rejected a recovery point, "received" is no longer trusted.
  bool upload_everything = false;
  // Objects of the snapshot this backup uploaded before the transfer (the
  // segments of its preparation): counted as uploaded, never as reused, and
  // not sent again by `upload_everything`. None: there were none.
  const UploadedIds* uploaded_earlier = nullptr;
};

// Through the service client, signed with the store's device key, on the system clock.
Result<TransferOutcome> transfer_prepared(ControlClient& client, SecretStore& store, const TransferRequest& request);

// The same over any relay and clock.
Result<TransferOutcome> transfer_prepared(RelayEndpoint& relay, Clock& clock, const TransferRequest& request);

// What a segment's transfer sent and found held.
struct SegmentOutcome {
  std::uint64_t objects_uploaded = 0;
  std::uint64_t objects_reused = 0;
  std::vector<std::string> uploaded_ids;  // those it uploaded
};

// Sends the objects of a preparation still under way (`request.snapshot`
// lists them, ascending, with no root) like the windows of a transfer, and
// returns once the relay reports each one received; nothing is committed.
// The policy's refusals apply as to a transfer.
Result<SegmentOutcome> transfer_segment(ControlClient& client, SecretStore& store, const TransferRequest& request);
Result<SegmentOutcome> transfer_segment(RelayEndpoint& relay, Clock& clock, const TransferRequest& request);

// The message for a snapshot too large for one commit when the target cannot take a paged one.
std::string paged_inventory_required_message(std::uint64_t object_count);

}  // namespace vqx
