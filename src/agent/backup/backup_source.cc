#include "agent/backup/backup_source.h"

#include <algorithm>
#include <iostream>

#include "agent/backup/capture_time.h"
#include "agent/backup/progress_reporter.h"
#include "agent/backup/repository_ready.h"
#include "agent/backup/reupload_marker.h"
#include "agent/backup/send_inventory.h"
#include "config/agent_config.h"
#include "snapshot/chunk_regeneration.h"
#include "snapshot/file_index_session.h"
#include "snapshot/prepare_snapshot.h"

namespace vqx::backup {
namespace {

// Hands the segments of a preparation too large for the spool to the target
// the transfer will choose; it connects once, at the first segment, and each
// segment returns once the target holds every object of it durably. What it
// uploaded is remembered for the transfer that follows: those receipts are
// this backup's uploads, not reuse. After a rejected recovery point of the
// folder, the relay's "received" is not trusted here either.
class SegmentSender {
 public:
  SegmentSender(const BackupSourceRequest& request, SecretStore& store, const AgentConfig& config,
                const EffectivePolicies& policies)
      : request_(request), store_(store), config_(config), policies_(policies) {}

  Result<void> send(const SpoolSegment& segment) {
    if (!connection_) {
      VQX_TRY(TransferConnection connection,
              connect_for_transfer(
                  ConnectRequest{request_.env, request_.state, request_.requested_target, request_.trust_file,
                                 policies_.settings.interval_minutes, policies_.transfer_policy},
                  store_));
      connection_.emplace(std::move(connection));
    }
    PreparedSnapshot listed;
    listed.source_fingerprint = std::string(segment.source_fingerprint);
    listed.objects.assign(segment.objects.begin(), segment.objects.end());
    std::sort(listed.objects.begin(), listed.objects.end(),
              [](const ObjectDescriptor& a, const ObjectDescriptor& b) { return a.content_id < b.content_id; });
    TransferRequest transfer{config_,
                             connection_->target,
                             segment.snapshot_directory,
                             listed,
                             policies_.transfer_policy,
                             request_.state.cancel_marker_file(),
                             nullptr};
    const auto reupload = reupload_marker_path(segment.snapshot_directory, listed);
    transfer.upload_everything = reupload && reupload_requested(*reupload);
    VQX_TRY(const SegmentOutcome outcome, transfer_segment(connection_->client, store_, transfer));
    std::vector<std::string_view> ids(outcome.uploaded_ids.begin(), outcome.uploaded_ids.end());
    uploaded_.add(ids);
    return ok();
  }

  const UploadedIds& uploaded() const { return uploaded_; }

 private:
  const BackupSourceRequest& request_;
  SecretStore& store_;
  const AgentConfig& config_;
  const EffectivePolicies& policies_;
  std::optional<TransferConnection> connection_;
  UploadedIds uploaded_;
};

// Takes the secret by value so that it is wiped as soon as the preparation returns.
Result<PreparedSnapshotLocation> prepare_folder(const BackupSourceRequest& request, const RepositorySecret secret,
                                                const EffectivePolicies& policies, StatusProgressReporter& reporter,
                                                SegmentSender& segments) {
  VQX_TRY(const SpoolSettings spool, request.state.load_spool_settings());
  PreparationOptions options{
      .exclusions = policies.settings.exclusions,
      .cancel_marker = request.state.cancel_marker_file(),
      .observer = [&reporter](const PreparationProgress& event) { return reporter.on_preparation(event); },
      .clock = &request.env.clock(),
      .use_file_index = true,
      .segment_sink = [&segments](const SpoolSegment& segment) { return segments.send(segment); },
      .spool_ceiling = spool.ceiling_bytes(),
  };
  return prepare_snapshot_controlled(request.source, request.state.spool_directory(), secret, options,
                                     true);
}

Result<TransferOutcome> send_prepared(const BackupSourceRequest& request, SecretStore& store, std::ostream& out,
                                      const AgentConfig& config, const EffectivePolicies& policies,
                                      const PreparedSnapshotLocation& prepared, StatusProgressReporter& reporter,
                                      ObjectRegenerator regenerate_absent, const UploadedIds& uploaded_earlier) {
  VQX_TRY(const std::string captured_at,
          oldest_configured_capture_at({prepared.snapshot.prepared_at}, request.env.clock().wall_now()));
  const SendInventoryRequest send{request.env,
                                  request.state,
                                  config,
                                  prepared.directory,
                                  prepared.snapshot,
                                  request.requested_target,
                                  request.trust_file,
                                  policies.settings.interval_minutes,
                                  policies.transfer_policy,
                                  request.state.cancel_marker_file(),
                                  [&reporter](const TransferProgress& event) { return reporter.on_transfer(event); },
                                  std::move(regenerate_absent),
                                  &uploaded_earlier};
  VQX_TRY(TransferOutcome outcome, send_inventory(send, store, out));
  if (outcome.captured_at != captured_at) return AgentError::protocol(kCaptureTimeChanged);
  return outcome;
}

// The index of the files this snapshot read becomes the source's index once
// the target verified it; without it the next backup reads every file again,
// so a failure here is reported and the backup still counts.
void remember_file_index(const PreparedSnapshotLocation& prepared, const std::filesystem::path& source_index,
                         const SecretBytes& index_key, const std::string& target_device_id) {
  if (auto committed = commit_file_index(prepared.directory, source_index, index_key, target_device_id);
      committed.has_error()) {
    std::cerr << "VQX Agent file index: " << committed.error().display() << "\n";
  }
}

}  // namespace

Result<TransferOutcome> backup_source(const BackupSourceRequest& request, SecretStore& store, std::ostream& out) {
  VQX_TRY(const AgentConfig config, request.state.load_config());
  VQX_TRY(RepositorySecret secret, load_repository_secret(store));
  VQX_TRY(const EffectivePolicies policies, request.state.load_effective_policies());
  // The keys outlive the secret: the transfer may have to bring back a chunk that
  // the file index listed without storing, and the index is sealed with them.
  VQX_TRY(const RepositoryKeys keys, secret.derive_keys());
  VQX_TRY(const SecretBytes index_key, derive_file_index_key(keys));

  BackupProgress initial;
  initial.source_index = request.source_index;
  initial.source_count = request.source_count;
  StatusProgressReporter reporter(request.state, initial, request.timing, request.env.clock());
  reporter.echo_to(request.progress_echo);

  SegmentSender segments(request, store, config, policies);
  VQX_TRY(const PreparedSnapshotLocation prepared,
          prepare_folder(request, std::move(secret), policies, reporter, segments));
  const std::filesystem::path source_index =
      file_index_path(prepared.directory.parent_path(), prepared.snapshot.source_fingerprint);
  ChunkRegenerator regenerator(request.source, prepared, keys, source_index);
  Result<TransferOutcome> result =
      send_prepared(request, store, out, config, policies, prepared, reporter,
                    [&regenerator](const ObjectDescriptor& absent) { return regenerator.regenerate(absent); },
                    segments.uploaded());
  if (result.has_value()) remember_file_index(prepared, source_index, index_key, result->receipt.target_device_id);

  // A verified or cancelled recovery point is done with; anything else is kept for resumption.
  if (result.has_value() || result.error().is(ErrorKind::Cancelled)) {
    std::error_code ec;
    std::filesystem::remove_all(prepared.directory, ec);
    if (ec && result.has_value()) return AgentError::io(ec.value(), {"remove_all", prepared.directory.string()});
  }
  return result;
}

}  // namespace vqx::backup
