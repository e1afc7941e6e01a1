/*
 * Drives one prepared snapshot, or one segment of a preparation still under way, through the relay
 * to a target. A Transfer built for the call walks the inventory window by window, and each window
 * repeats query, upload and sleep until none of its ids is pending. A full transfer then commits
 * the ids and polls the commit until a signed receipt checks out, while a segment stops after the
 * windows. The commit has to come last because the relay accepts it only with durable receipts for
 * every object named. Counters, regenerated descriptors and the time of last progress are shared
 * across windows.
 */
#include "transfer/transfer_prepared.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include "os/file_layer.h"
#include "snapshot/cancel_check.h"
#include "snapshot/preparation_progress.h"
#include "transfer/commit_inventory.h"
#include "transfer/retry_policy.h"
#include "transfer/transfer_window.h"
#include "transfer/upload_object.h"
#include "transfer/verification_wait.h"

namespace vqx {
namespace {

std::vector<std::string> copies_of(std::span<const std::string* const> ids) {
  std::vector<std::string> copies;
  // The extra slot is for the manifest id that commit() appends, which then needs no reallocation.
  copies.reserve(ids.size() + 1);
  for (const std::string* id : ids) copies.push_back(*id);
  return copies;
}

// One window: its objects, those not yet confirmed, and what it uploaded and
// found held. Ids are distinct across windows, so a window's sets are its own.
struct Window {
  std::span<const ObjectDescriptor> objects;
  // Starts with every id of the window; the window is finished when this is empty. An upload alone
  // does not take an id out, only a receipt does.
  IdSet pending;
  // Tells a receipt for this backup's own upload from reuse, so ids must be in here before their
  // receipt is recorded.
  IdSet uploaded;
  IdSet reused;
};

// The state of one call; it lives as long as the call.
class Transfer {
 public:
  // `request` must outlive this object: target_id_ and the marker inside retry_ are references
  // into it. request_ is declared before retry_ because the initializer of retry_ reads it.
  Transfer(RelayEndpoint& relay, Clock& clock, const TransferRequest& request)
      : relay_(relay),
        clock_(clock),
        request_(request),
        target_id_(request.target.credential.device_id),
        retry_{clock, request.policy.retry_attempts, request_.cancel_marker} {}

  Result<TransferOutcome> run();
  Result<SegmentOutcome> run_segment();

 private:
  Result<void> check_preconditions() const;
  // The policy's refusals: paused, or a metered network it does not allow.
  Result<void> check_policy_refusals() const;
  Result<void> run_windows();
  Result<void> run_window(std::span<const ObjectDescriptor> objects);
  // One cycle of a window: ask the relay about its pending objects and upload
  // what is missing. True when it made progress (a receipt or a first upload).
  Result<bool> run_cycle(Window& window);
  Result<void> upload_whole_window(Window& window);
  Result<void> query_window(std::span<const ObjectDescriptor* const> listed, WindowQueryStatus& status);
  // Uploads a batch one object at a time, each under the retry policy, paced by the bandwidth limit.
  Result<void> upload_batch(std::span<const ObjectDescriptor* const> batch, Window& window, bool& progressed,
                            std::string_view phase);
  // The descriptor to upload for a listed object, or none when the relay turned out to have it.
  Result<const ObjectDescriptor*> to_upload(const ObjectDescriptor& listed);
  Result<void> record_upload(const ObjectDescriptor& descriptor, std::size_t size, Window& window,
                             bool& progressed, std::string_view phase);
  Result<bool> regenerate_if_absent(const ObjectDescriptor& descriptor);
  // The descriptor to send for a listed object: its regenerated one, if it was brought back.
  const ObjectDescriptor& current(const ObjectDescriptor& listed) const;
  Result<std::string> commit();
  Result<std::string> commit_paged(std::span<const std::string* const> ids, const std::string& manifest_sha256);
  template <typename Operation>
  Result<std::string> commit_loop(Operation&& operation);
  Result<TransferOutcome> verify(const std::string& commit_id);

  Result<void> emit(std::string_view phase) const;
  Result<void> check_cancel() const { return ensure_not_cancelled(request_.cancel_marker); }
  Result<void> sleep(std::chrono::nanoseconds duration) {
    return sleep_cancellable(clock_, duration, request_.cancel_marker);
  }

  RelayEndpoint& relay_;
  Clock& clock_;
  const TransferRequest& request_;
  const std::string& target_id_;
  RetryContext retry_;

  std::uint64_t uploaded_count_ = 0;
  std::uint64_t reused_count_ = 0;
  // Keyed by content id. Pointers to its values are held while a batch runs, which works because a
  // std::map keeps its elements in place when others are inserted.
  std::map<std::string, ObjectDescriptor> regenerated_;
  // Counts repeated uploads of the same object too, unlike uploaded_count_.
  std::uint64_t bytes_uploaded_ = 0;
  Clock::Instant progress_time_{};
  // A segment's transfer names what it uploaded, for the transfer that follows it.
  bool keep_uploaded_ids_ = false;
  std::vector<std::string> uploaded_ids_;
};

// The total covers the whole snapshot, root included, and not just the current window. Callers
// pass an error from the sink on, so a failing sink ends the transfer.
Result<void> Transfer::emit(std::string_view phase) const {
  return emit_progress(request_.progress, TransferProgress{phase, request_.snapshot.objects.size(), uploaded_count_,
                                                           reused_count_, bytes_uploaded_});
}

// Runs before any request, so a refusal here leaves the relay untouched. The snapshot is checked
// against the wall clock, while the waits use the monotonic one.
Result<void> Transfer::check_preconditions() const {
  VQX_RETURN_IF_ERROR(request_.snapshot.validate(clock_.wall_now()));
  VQX_RETURN_IF_ERROR(request_.policy.validate());
  if (request_.snapshot.segmented_manifest && !request_.target.supports_segmented_manifest) {
    return AgentError::invalid_input(kNeedsSegmentedTarget);
  }
  return check_policy_refusals();
}

Result<void> Transfer::check_policy_refusals() const {
  if (request_.policy.paused) return AgentError::invalid_input(kTransfersPaused);
  if (request_.policy.current_network_metered && !request_.policy.allow_metered_network) {
    return AgentError::invalid_input(kWaitingForUnmetered);
  }
  return ok();
}

Result<TransferOutcome> Transfer::run() {
  VQX_RETURN_IF_ERROR(check_preconditions());
  // Has to be set before the first window, since run_window measures the five-minute limit from
  // it. Left at its default value, the first cycle without progress could already look overdue.
  progress_time_ = clock_.monotonic_now();
  VQX_RETURN_IF_ERROR(emit(kPhaseQuerying));
  VQX_RETURN_IF_ERROR(run_windows());
  VQX_TRY(const std::string commit_id, commit());
  return verify(commit_id);
}

// Validates the policy but not the snapshot, whose list has no root yet. The uploaded ids are
// moved out into the outcome, so this runs once per Transfer.
Result<SegmentOutcome> Transfer::run_segment() {
  VQX_RETURN_IF_ERROR(request_.policy.validate());
  VQX_RETURN_IF_ERROR(check_policy_refusals());
  progress_time_ = clock_.monotonic_now();
  keep_uploaded_ids_ = true;
  VQX_RETURN_IF_ERROR(run_windows());
  return SegmentOutcome{
      .objects_uploaded = uploaded_count_, .objects_reused = reused_count_, .uploaded_ids = std::move(uploaded_ids_)};
}

// The windows run one after another in inventory order, 256 objects each.
Result<void> Transfer::run_windows() {
  const std::span<const ObjectDescriptor> objects(request_.snapshot.objects);
  // The last window takes the remainder: 600 objects give windows of 256, 256 and 88. An empty
  // inventory runs no window.
  for (std::size_t first = 0; first < objects.size(); first += kWindowObjects) {
    VQX_RETURN_IF_ERROR(run_window(objects.subspan(first, std::min(kWindowObjects, objects.size() - first))));
  }
  return ok();
}

// Cycles of asking and uploading until the relay reports every object of the
// window received, sleeping the poll delay between cycles: 1 s after a cycle
// that made progress, growing to 15 s while none does.
Result<void> Transfer::run_window(std::span<const ObjectDescriptor> objects) {
  Window window;
  window.objects = objects;
  for (const ObjectDescriptor& d : objects) {
    window.pending.insert(d.content_id);
    // Sent by this backup already: its receipt is not reuse, and it is not sent twice.
    if (request_.uploaded_earlier != nullptr && request_.uploaded_earlier->contains(d.content_id)) {
      // The id stays in `pending` as well, so the window still waits for its receipt.
      window.uploaded.insert(d.content_id);
      ++uploaded_count_;
    }
  }
  // Comes before the first query so that these ids are already in `uploaded` when their receipts
  // are recorded.
  if (request_.upload_everything) VQX_RETURN_IF_ERROR(upload_whole_window(window));
  std::chrono::seconds poll_delay(1);
  for (;;) {
    VQX_RETURN_IF_ERROR(check_cancel());
    VQX_TRY(const bool progressed, run_cycle(window));
    // Tested before the time limit, so a window whose last receipt has just arrived succeeds
    // however long it took.
    if (window.pending.empty()) return ok();
    // The progress time is the transfer's: a receipt or upload in any window counts.
    if (clock_.monotonic_now() - progress_time_ >= kReceiptProgressLimit) {
      return AgentError::protocol(kNoReceiptProgress);
    }
    VQX_RETURN_IF_ERROR(check_cancel());
    VQX_RETURN_IF_ERROR(sleep(poll_delay));
    poll_delay = progressed ? std::chrono::seconds(1) : next_poll_delay(poll_delay);
  }
}

// Fills `status` with the answers for all listed objects, at most 128 to a request: 200 pending
// objects are asked about as 128 and then 72. Each request has its own run of retries, and the
// first one that finally fails ends the whole query. With nothing listed, no request is made and
// `status` stays as it was.
Result<void> Transfer::query_window(std::span<const ObjectDescriptor* const> listed, WindowQueryStatus& status) {
  std::vector<ObjectDescriptor> batch;
  for (std::size_t first = 0; first < listed.size(); first += kQueryBatchObjects) {
    const auto pointers = listed.subspan(first, std::min(kQueryBatchObjects, listed.size() - first));
    batch.clear();
    // The relay call takes a contiguous span of descriptors, so the ones behind the pointers are
    // copied together first.
    for (const ObjectDescriptor* d : pointers) batch.push_back(*d);
    VQX_TRY(const RelayQueryResponse answer, retry(retry_, [&] { return relay_.query(target_id_, batch); }));
    VQX_RETURN_IF_ERROR(add_query_answer(status, pointers, answer));
  }
  return ok();
}

const ObjectDescriptor& Transfer::current(const ObjectDescriptor& listed) const {
  const auto found = regenerated_.find(listed.content_id);
  return found == regenerated_.end() ? listed : found->second;
}

// True when the object was absent and has been brought back; the relay is then
// asked again with its new descriptor before anything is uploaded.
Result<bool> Transfer::regenerate_if_absent(const ObjectDescriptor& descriptor) {
  if (!request_.regenerate_absent) return false;
  VQX_TRY(const std::filesystem::path path,
          request_.snapshot.object_path(request_.snapshot_directory, descriptor.content_id));
  // An object whose file is present is left alone, so one brought back earlier is not regenerated
  // again while its file is there; current() then supplies its stored descriptor.
  if (!path_absent(path)) return false;
  VQX_TRY(ObjectDescriptor stored, request_.regenerate_absent(descriptor));
  // The commit names objects by the ids in the snapshot, so a regenerated object must keep its id
  // and kind. Its hash and length are not compared here, which is why the new descriptor is kept
  // and used from then on.
  if (stored.content_id != descriptor.content_id || stored.kind != descriptor.kind) {
    return AgentError::protocol(kObjectIntegrityChanged);
  }
  regenerated_.insert_or_assign(descriptor.content_id, std::move(stored));
  return true;
}

// `listed` may come from the snapshot or already be a regenerated descriptor; the lookup by
// content id handles both. The returned pointer refers to the snapshot or to regenerated_, so the
// caller does not own it.
Result<const ObjectDescriptor*> Transfer::to_upload(const ObjectDescriptor& listed) {
  VQX_TRY(const bool regenerated, regenerate_if_absent(listed));
  const ObjectDescriptor& descriptor = current(listed);
  // A distrusted "received" must not spare the upload of an object brought back from the source.
  if (regenerated && !request_.upload_everything) {
    const ObjectDescriptor* asked[] = {&descriptor};
    WindowQueryStatus status;
    VQX_RETURN_IF_ERROR(query_window(asked, status));
    if (!status.missing.contains(descriptor.content_id)) return nullptr;  // the window's next query sees it
  }
  return &descriptor;
}

Result<void> Transfer::record_upload(const ObjectDescriptor& descriptor, std::size_t size, Window& window,
                                     bool& progressed, std::string_view phase) {
  // Only the first upload of an id counts as progress. Repeats add to the bytes sent but do not
  // move progress_time_, so a relay that keeps reporting the same objects missing cannot hold off
  // the five-minute limit.
  if (window.uploaded.insert(descriptor.content_id).second) {
    ++uploaded_count_;
    if (keep_uploaded_ids_) uploaded_ids_.push_back(descriptor.content_id);
    progress_time_ = clock_.monotonic_now();
    progressed = true;
  }
  bytes_uploaded_ = saturating_add(bytes_uploaded_, size);
  return emit(phase);
}

// Each object is read and checked just before it is sent, and the bandwidth
// limit is kept as an average rate since the batch began.
Result<void> Transfer::upload_batch(std::span<const ObjectDescriptor* const> batch, Window& window,
                                    bool& progressed, std::string_view phase) {
  const std::uint32_t limit = request_.policy.bandwidth_limit_kib_per_second;
  const auto start = clock_.monotonic_now();
  // Bytes and time are both measured from the start of the batch, so time spent on reading and
  // retries counts towards the average rate. bytes_uploaded_ never falls, so the subtraction below
  // cannot wrap.
  const std::uint64_t start_bytes = bytes_uploaded_;
  for (const ObjectDescriptor* listed : batch) {
    VQX_RETURN_IF_ERROR(check_cancel());
    VQX_TRY(const ObjectDescriptor* descriptor, to_upload(*listed));
    // The object stays pending and is not marked uploaded.
    if (descriptor == nullptr) continue;
    VQX_TRY(const std::string bytes,
            read_object_for_upload(request_.snapshot, request_.snapshot_directory, *descriptor));
    // The bytes were read once and outlive the retries, so every attempt sends the same content.
    VQX_RETURN_IF_ERROR(retry(retry_, [&] { return relay_.upload(target_id_, *descriptor, bytes); }));
    VQX_RETURN_IF_ERROR(record_upload(*descriptor, bytes.size(), window, progressed, phase));
    VQX_RETURN_IF_ERROR(throttle(clock_, bytes_uploaded_ - start_bytes, start, limit, request_.cancel_marker));
  }
  return ok();
}

// Sends the window's objects without asking the relay first, leaving out those this backup sent
// earlier. `progressed` is dropped because run_window starts with the shortest delay anyway;
// progress_time_ is still moved by each first upload.
Result<void> Transfer::upload_whole_window(Window& window) {
  VQX_RETURN_IF_ERROR(emit(kPhaseUploading));
  std::vector<const ObjectDescriptor*> batch;
  for (const ObjectDescriptor& d : window.objects) {
    if (!window.uploaded.contains(d.content_id)) batch.push_back(&d);
  }
  bool progressed = false;
  return upload_batch(batch, window, progressed, kPhaseUploading);
}

// Asks first and uploads second, so objects sent in this cycle can be confirmed only by the next
// cycle's query. Receipts are recorded before the batch is chosen, and either a new receipt or a
// first upload makes the result true.
Result<bool> Transfer::run_cycle(Window& window) {
  std::vector<const ObjectDescriptor*> listed;
  for (const ObjectDescriptor& d : window.objects) {
    // Asks with the regenerated descriptor where there is one, so the query describes the object
    // that would be sent.
    if (window.pending.contains(d.content_id)) listed.push_back(&current(d));
  }
  WindowQueryStatus status;
  VQX_RETURN_IF_ERROR(query_window(listed, status));
  const std::size_t reused_before = window.reused.size();
  bool progressed = record_received_ids(window.pending, status.received, window.uploaded, window.reused) > 0;
  // Adds only this cycle's growth: if the window's set goes from 10 to 14 ids, the transfer's
  // count rises by 4.
  reused_count_ += window.reused.size() - reused_before;
  if (progressed) progress_time_ = clock_.monotonic_now();
  const std::string_view phase = status.missing.empty() ? kPhaseWaitingForReceipts : kPhaseUploading;
  VQX_RETURN_IF_ERROR(emit(phase));
  VQX_RETURN_IF_ERROR(upload_batch(next_upload_batch(listed, status.missing, window.uploaded), window, progressed,
                                   phase));
  return progressed;
}

// Handles two kinds of failure apart. Request errors go through the retry policy, which starts
// afresh on each pass, while an empty answer means the relay is not ready and uses up one of the
// three passes. The third empty answer leads to kDurableReceiptMissing.
template <typename Operation>
Result<std::string> Transfer::commit_loop(Operation&& operation) {
  for (std::uint32_t attempt = 1;; ++attempt) {
    VQX_RETURN_IF_ERROR(check_cancel());
    VQX_TRY(const RelayCommitAnswer answer, retry(retry_, operation));
    if (answer) return answer->commit_id;
    // Not yet: the relay still waits for durable receipts of some object.
    VQX_RETURN_IF_ERROR(sleep(std::chrono::seconds(1)));
    if (attempt == kCommitAttempts) return AgentError::protocol(kDurableReceiptMissing);
  }
}

// Picks the commit form by the number of ids besides the root. Up to 4095 fit in one request,
// which the root brings to 4096; with more, the target must support paged inventories or the
// transfer fails before any commit request.
Result<std::string> Transfer::commit() {
  const PreparedSnapshot& snapshot = request_.snapshot;
  const ObjectDescriptor* root = snapshot.find_object(snapshot.manifest_id);
  if (root == nullptr) return AgentError::protocol(kManifestDescriptorMissing);

  // The ids in order, by reference: a copy of every id would double what the inventory holds.
  std::vector<const std::string*> ids;
  ids.reserve(snapshot.objects.size());
  for (const ObjectDescriptor& d : snapshot.objects) {
    if (d.content_id != snapshot.manifest_id) ids.push_back(&d.content_id);
  }
  // Compares the strings and not the pointers. The inventory digest and the pages are both taken
  // from this one order, so they must not be reordered separately.
  std::sort(ids.begin(), ids.end(), [](const std::string* a, const std::string* b) { return *a < *b; });

  if (ids.size() <= kSingleCommitObjects) {
    VQX_RETURN_IF_ERROR(emit(kPhaseCommitting));
    std::vector<std::string> listed = copies_of(ids);
    listed.push_back(snapshot.manifest_id);  // the root is committed last
    return commit_loop([&] { return relay_.commit(target_id_, snapshot.manifest_id, root->sha256, listed); });
  }
  if (!request_.target.supports_paged_inventory) {
    // The root was left out of `ids`, so it is added back for the message: 4096 other objects are
    // reported as 4097.
    return AgentError::message(paged_inventory_required_message(ids.size() + 1));
  }
  return commit_paged(ids, root->sha256);
}

// Sends every page, then one commit that refers to them. All requests share one inventory record
// with the same id, digest and counts, and the final commit is not sent until each page has been
// accepted. `ids` must be sorted and without the root, which the record names separately.
Result<std::string> Transfer::commit_paged(std::span<const std::string* const> ids,
                                           const std::string& manifest_sha256) {
  VQX_TRY(std::string inventory_id, new_inventory_id());
  const PagedCommitInventory inventory{std::move(inventory_id),
                                       target_id_,
                                       request_.snapshot.manifest_id,
                                       manifest_sha256,
                                       object_ids_sha256_of(ids),
                                       ids.size(),
                                       (ids.size() + kRelayIdsPerRequest - 1) / kRelayIdsPerRequest};
  for (std::uint64_t page = 0; page < inventory.inventory_pages; ++page) {
    VQX_RETURN_IF_ERROR(check_cancel());
    VQX_RETURN_IF_ERROR(emit(kPhaseCommitting));
    const std::size_t first = page * kRelayIdsPerRequest;
    const std::vector<std::string> page_ids =
        copies_of(ids.subspan(first, std::min(kRelayIdsPerRequest, ids.size() - first)));
    VQX_RETURN_IF_ERROR(retry(retry_, [&] { return relay_.commit_inventory_page(inventory, page, page_ids); }));
  }
  VQX_RETURN_IF_ERROR(emit(kPhaseCommitting));
  return commit_loop([&] { return relay_.commit_paged(inventory); });
}

// Polls the commit status until the target verifies or rejects it, or the wait runs out. Unlike in
// run_window, the poll delay is not set back to 1 s here.
Result<TransferOutcome> Transfer::verify(const std::string& commit_id) {
  std::uint64_t total_bytes = 0;
  for (const ObjectDescriptor& d : request_.snapshot.objects) {
    total_bytes = saturating_add(total_bytes, d.encoded_length);
  }
  // The budget depends on the object count and the encoded bytes, so larger snapshots are judged
  // by their own size. It starts before the first status request.
  VerificationWaitState wait(clock_.monotonic_now(),
                             verification_wait_budget(request_.snapshot.objects.size(), total_bytes));
  VQX_RETURN_IF_ERROR(emit(kPhaseVerifying));
  std::chrono::seconds poll_delay(1);

  for (;;) {
    VQX_RETURN_IF_ERROR(check_cancel());
    VQX_TRY(const RelayCommitStatus status, retry(retry_, [&] { return relay_.commit_status(commit_id); }));
    VQX_TRY(const CommitDisposition disposition, commit_status_disposition(status.status));
    if (disposition == CommitDisposition::Rejected) return AgentError::protocol(kRecoveryPointRejected);
    if (disposition == CommitDisposition::Verified) {
      // A status of verified is not enough by itself. The receipt is checked for this commit,
      // repository, source device and target, with the signing key from the request's target
      // credential and not from the relay's answer; if the check fails, the transfer ends with
      // that error.
      const ReceiptExpectation expected{commit_id, request_.config.repository_id, request_.config.device_id,
                                        target_id_};
      VQX_TRY(VerificationReceipt receipt,
              verify_target_receipt(status.verification_payload, status.verification_signature,
                                    request_.target.credential.signing_public_key, expected, clock_.wall_now()));
      return TransferOutcome{commit_id,
                             std::string(kCommitVerified),
                             request_.snapshot.prepared_at,
                             std::move(receipt),
                             uploaded_count_,
                             reused_count_};
    }
    // Reached only while the commit is neither rejected nor verified. Heartbeats guard against a
    // stall, but a separate budget can still end the wait.
    VQX_TRY(const auto verdict, wait.observe_pending(status.verification_heartbeat_at, clock_.monotonic_now()));
    if (verdict == VerificationWaitState::Verdict::Stalled) return AgentError::protocol(kVerificationStalled);
    if (verdict == VerificationWaitState::Verdict::BudgetExceeded) {
      return AgentError::protocol(kVerificationBudgetExceeded);
    }
    VQX_RETURN_IF_ERROR(emit(kPhaseVerifying));
    VQX_RETURN_IF_ERROR(sleep(poll_delay));
    poll_delay = next_poll_delay(poll_delay);
  }
}

}  // namespace

// `object_count` includes the root.
std::string paged_inventory_required_message(std::uint64_t object_count) {
  return "This snapshot contains " + std::to_string(object_count) +
         " encrypted objects. Update the VQX target to 0.4.4 or later before sending more than " +
         std::to_string(kRelayIdsPerRequest) + " objects.";
}

// All state lives in the local Transfer, so a repeated call starts with zero counts and asks the
// relay again.
Result<TransferOutcome> transfer_prepared(RelayEndpoint& relay, Clock& clock, const TransferRequest& request) {
  Transfer transfer(relay, clock, request);
  return transfer.run();
}

Result<SegmentOutcome> transfer_segment(RelayEndpoint& relay, Clock& clock, const TransferRequest& request) {
  Transfer transfer(relay, clock, request);
  return transfer.run_segment();
}

// Uses the client's clock for the waits and deadlines. The relay is a local, which is enough
// because the transfer finishes before this returns.
Result<SegmentOutcome> transfer_segment(ControlClient& client, SecretStore& store, const TransferRequest& request) {
  ServiceRelay relay(RelaySession{client, request.config, store});
  return transfer_segment(relay, client.clock(), request);
}

Result<TransferOutcome> transfer_prepared(ControlClient& client, SecretStore& store, const TransferRequest& request) {
  ServiceRelay relay(RelaySession{client, request.config, store});
  return transfer_prepared(relay, client.clock(), request);
}

}  // namespace vqx
