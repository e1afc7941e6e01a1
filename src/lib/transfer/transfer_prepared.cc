#include "transfer/transfer_prepared.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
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
  copies.reserve(ids.size() + 1);
  for (const std::string* id : ids) copies.push_back(*id);
  return copies;
}

// Where each window starts, in the order the windows open. They are cut in
// inventory order and open in that order, except that the window holding the
// root opens first: the root is new in every snapshot, so its window always
// waits for a receipt, and the other windows fill that wait.
std::vector<std::size_t> window_order(const PreparedSnapshot& snapshot) {
  std::vector<std::size_t> starts;
  const std::size_t count = snapshot.objects.size();
  if (count == 0) return starts;
  const ObjectDescriptor* root = snapshot.find_object(snapshot.manifest_id);
  const std::size_t root_start =
      root == nullptr ? 0 : static_cast<std::size_t>(root - snapshot.objects.data()) / kWindowObjects * kWindowObjects;
  starts.reserve((count + kWindowObjects - 1) / kWindowObjects);
  starts.push_back(root_start);
  for (std::size_t first = 0; first < count; first += kWindowObjects) {
    if (first != root_start) starts.push_back(first);
  }
  return starts;
}

// One window in flight: its objects, those not yet confirmed, what it
// uploaded and found held, and its own pacing. Ids are distinct across
// windows, so a window's sets are its own.
struct OpenWindow {
  std::span<const ObjectDescriptor> objects;
  IdSet pending;
  IdSet uploaded;
  IdSet reused;
  std::chrono::seconds poll_delay{1};
  Clock::Instant due{};  // its next query, no sooner: its poll delay after its last query
};

// The state of one call; it lives as long as the call.
class Transfer {
 public:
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
  Result<void> check_policy() const;
  std::span<const ObjectDescriptor> window_at(std::size_t first) const;
  Result<void> run_windows();
  Result<void> open_next_window();
  // One cycle of a window: ask the relay, upload what is missing, and, unless
  // every object is confirmed, set when it is asked next. True when done.
  Result<bool> run_cycle(OpenWindow& window);
  Result<void> upload_whole_window(OpenWindow& window);
  Result<void> query_window(std::span<const ObjectDescriptor* const> listed, WindowQueryStatus& status);
  // Uploads a batch of a window in groups sent at once, paced by the bandwidth limit.
  Result<void> upload_batch(std::span<const ObjectDescriptor* const> batch, OpenWindow& window, bool& progressed,
                            std::string_view phase);
  Result<void> upload_group(std::span<const ObjectDescriptor* const> group, OpenWindow& window, bool& progressed,
                            std::string_view phase);
  // The descriptor to upload for a listed object, or none when the relay turned out to have it.
  Result<const ObjectDescriptor*> to_upload(const ObjectDescriptor& listed);
  Result<void> record_upload(const ObjectDescriptor& descriptor, std::size_t size, OpenWindow& window,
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
  std::map<std::string, ObjectDescriptor> regenerated_;
  // The windows in opening order, which of them opens next, and those in flight, oldest first.
  std::vector<std::size_t> window_starts_;
  std::size_t next_window_ = 0;
  std::vector<OpenWindow> open_;
  std::uint64_t bytes_uploaded_ = 0;
  Clock::Instant progress_time_{};
  // A segment's transfer names what it uploaded, for the transfer that follows it.
  bool keep_uploaded_ids_ = false;
  std::vector<std::string> uploaded_ids_;
};

Result<void> Transfer::emit(std::string_view phase) const {
  return emit_progress(request_.progress, TransferProgress{phase, request_.snapshot.objects.size(), uploaded_count_,
                                                           reused_count_, bytes_uploaded_});
}

Result<void> Transfer::check_preconditions() const {
  VQX_RETURN_IF_ERROR(request_.snapshot.validate(clock_.wall_now()));
  VQX_RETURN_IF_ERROR(request_.policy.validate());
  if (request_.snapshot.segmented_manifest && !request_.target.supports_segmented_manifest) {
    return AgentError::invalid_input(kNeedsSegmentedTarget);
  }
  return check_policy();
}

Result<void> Transfer::check_policy() const {
  VQX_RETURN_IF_ERROR(request_.policy.validate());
  if (request_.policy.paused) return AgentError::invalid_input(kTransfersPaused);
  if (request_.policy.current_network_metered && !request_.policy.allow_metered_network) {
    return AgentError::invalid_input(kWaitingForUnmetered);
  }
  return ok();
}

Result<TransferOutcome> Transfer::run() {
  VQX_RETURN_IF_ERROR(check_preconditions());
  progress_time_ = clock_.monotonic_now();
  VQX_RETURN_IF_ERROR(emit(kPhaseQuerying));
  window_starts_ = window_order(request_.snapshot);
  VQX_RETURN_IF_ERROR(run_windows());
  VQX_TRY(const std::string commit_id, commit());
  return verify(commit_id);
}

Result<SegmentOutcome> Transfer::run_segment() {
  VQX_RETURN_IF_ERROR(check_policy());
  progress_time_ = clock_.monotonic_now();
  window_starts_ = window_order(request_.snapshot);
  keep_uploaded_ids_ = true;
  VQX_RETURN_IF_ERROR(run_windows());
  return SegmentOutcome{
      .objects_uploaded = uploaded_count_, .objects_reused = reused_count_, .uploaded_ids = std::move(uploaded_ids_)};
}

std::span<const ObjectDescriptor> Transfer::window_at(std::size_t first) const {
  const std::span<const ObjectDescriptor> objects(request_.snapshot.objects);
  return objects.subspan(first, std::min(kWindowObjects, objects.size() - first));
}

// Up to four windows are in flight: while one waits for its receipts, the
// next ones are asked about and upload. A window whose poll delay is over
// goes first (the oldest first among several); otherwise, with room, the
// next window opens; otherwise the transfer sleeps until the earliest is due.
// A window the target holds whole is done in its first cycle and takes no
// room, so the queries of an unchanged backup fill the wait of its new root.
// The uploads of a batch go out a few at once, everything else one request at
// a time, and a retry waits alone, so a relay's back-off holds every window.
Result<void> Transfer::run_windows() {
  while (!open_.empty() || next_window_ < window_starts_.size()) {
    VQX_RETURN_IF_ERROR(check_cancel());
    const auto now = clock_.monotonic_now();
    auto due = std::min_element(open_.begin(), open_.end(),
                                [](const OpenWindow& a, const OpenWindow& b) { return a.due < b.due; });
    if (due != open_.end() && due->due <= now) {
      VQX_TRY(const bool done, run_cycle(*due));
      if (done) open_.erase(due);
      continue;
    }
    if (open_.size() < kWindowsInFlight && next_window_ < window_starts_.size()) {
      VQX_RETURN_IF_ERROR(open_next_window());
      continue;
    }
    VQX_RETURN_IF_ERROR(emit(kPhaseWaitingForReceipts));
    VQX_RETURN_IF_ERROR(sleep(due->due - now));
  }
  return ok();
}

Result<void> Transfer::open_next_window() {
  OpenWindow window;
  window.objects = window_at(window_starts_[next_window_++]);
  for (const ObjectDescriptor& d : window.objects) {
    window.pending.insert(d.content_id);
    // Sent by this backup already: its receipt is not reuse, and it is not sent twice.
    if (request_.uploaded_earlier != nullptr && request_.uploaded_earlier->contains(d.content_id)) {
      window.uploaded.insert(d.content_id);
      ++uploaded_count_;
    }
  }
  if (request_.upload_everything) VQX_RETURN_IF_ERROR(upload_whole_window(window));
  VQX_TRY(const bool done, run_cycle(window));
  if (!done) open_.push_back(std::move(window));
  return ok();
}

Result<void> Transfer::query_window(std::span<const ObjectDescriptor* const> listed, WindowQueryStatus& status) {
  std::vector<ObjectDescriptor> batch;
  for (std::size_t first = 0; first < listed.size(); first += kQueryBatchObjects) {
    const auto pointers = listed.subspan(first, std::min(kQueryBatchObjects, listed.size() - first));
    batch.clear();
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
  if (!path_absent(path)) return false;
  VQX_TRY(ObjectDescriptor stored, request_.regenerate_absent(descriptor));
  if (stored.content_id != descriptor.content_id || stored.kind != descriptor.kind) {
    return AgentError::protocol(kObjectIntegrityChanged);
  }
  regenerated_.insert_or_assign(descriptor.content_id, std::move(stored));
  return true;
}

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

Result<void> Transfer::record_upload(const ObjectDescriptor& descriptor, std::size_t size, OpenWindow& window,
                                     bool& progressed, std::string_view phase) {
  if (window.uploaded.insert(descriptor.content_id).second) {
    ++uploaded_count_;
    if (keep_uploaded_ids_) uploaded_ids_.push_back(descriptor.content_id);
    progress_time_ = clock_.monotonic_now();
    progressed = true;
  }
  bytes_uploaded_ = saturating_add(bytes_uploaded_, size);
  return emit(phase);
}

// Without a bandwidth limit the uploads of a batch go out kUploadsAtOnce at a
// time; under a limit one at a time, so the pace is kept object by object.
Result<void> Transfer::upload_batch(std::span<const ObjectDescriptor* const> batch, OpenWindow& window,
                                    bool& progressed, std::string_view phase) {
  const std::uint32_t limit = request_.policy.bandwidth_limit_kib_per_second;
  const std::size_t at_once = limit == 0 ? kUploadsAtOnce : 1;
  const auto start = clock_.monotonic_now();
  const std::uint64_t start_bytes = bytes_uploaded_;
  for (std::size_t first = 0; first < batch.size(); first += at_once) {
    const auto group = batch.subspan(first, std::min(at_once, batch.size() - first));
    VQX_RETURN_IF_ERROR(upload_group(group, window, progressed, phase));
    VQX_RETURN_IF_ERROR(throttle(clock_, bytes_uploaded_ - start_bytes, start, limit, request_.cancel_marker));
  }
  return ok();
}

// The first attempts of a group go out together; each one that failed is then
// retried alone under the retry policy before anything else is sent, so a
// relay's back-off still holds every window.
Result<void> Transfer::upload_group(std::span<const ObjectDescriptor* const> group, OpenWindow& window,
                                    bool& progressed, std::string_view phase) {
  VQX_RETURN_IF_ERROR(check_cancel());
  std::vector<const ObjectDescriptor*> sending;
  std::vector<std::string> bytes;
  sending.reserve(group.size());
  bytes.reserve(group.size());
  for (const ObjectDescriptor* listed : group) {
    VQX_TRY(const ObjectDescriptor* descriptor, to_upload(*listed));
    if (descriptor == nullptr) continue;
    VQX_TRY(std::string object, read_object_for_upload(request_.snapshot, request_.snapshot_directory, *descriptor));
    sending.push_back(descriptor);
    bytes.push_back(std::move(object));
  }
  if (sending.empty()) return ok();
  std::vector<const std::string*> pieces;
  pieces.reserve(bytes.size());
  for (const std::string& object : bytes) pieces.push_back(&object);
  std::vector<Result<void>> results = relay_.upload_all(target_id_, sending, pieces);
  if (results.size() != sending.size()) return AgentError::protocol(kUploadAnswersMissing);
  for (std::size_t i = 0; i < sending.size(); ++i) {
    if (!results[i].has_value()) continue;
    VQX_RETURN_IF_ERROR(record_upload(*sending[i], bytes[i].size(), window, progressed, phase));
  }
  for (std::size_t i = 0; i < sending.size(); ++i) {
    if (results[i].has_value()) continue;
    VQX_RETURN_IF_ERROR(check_cancel());
    VQX_RETURN_IF_ERROR(retry_after(retry_, results[i].error(),
                                    [&] { return relay_.upload(target_id_, *sending[i], bytes[i]); }));
    VQX_RETURN_IF_ERROR(record_upload(*sending[i], bytes[i].size(), window, progressed, phase));
  }
  return ok();
}

Result<void> Transfer::upload_whole_window(OpenWindow& window) {
  VQX_RETURN_IF_ERROR(emit(kPhaseUploading));
  std::vector<const ObjectDescriptor*> batch;
  for (const ObjectDescriptor& d : window.objects) {
    if (!window.uploaded.contains(d.content_id)) batch.push_back(&d);
  }
  bool progressed = false;
  return upload_batch(batch, window, progressed, kPhaseUploading);
}

Result<bool> Transfer::run_cycle(OpenWindow& window) {
  std::vector<const ObjectDescriptor*> listed;
  for (const ObjectDescriptor& d : window.objects) {
    if (window.pending.contains(d.content_id)) listed.push_back(&current(d));
  }
  // The window's pace counts from its query: while it uploads, its wait for receipts runs.
  const auto asked_at = clock_.monotonic_now();
  WindowQueryStatus status;
  VQX_RETURN_IF_ERROR(query_window(listed, status));
  const std::size_t reused_before = window.reused.size();
  bool progressed = record_received_ids(window.pending, status.received, window.uploaded, window.reused) > 0;
  reused_count_ += window.reused.size() - reused_before;
  if (progressed) progress_time_ = clock_.monotonic_now();
  const std::string_view phase = status.missing.empty() ? kPhaseWaitingForReceipts : kPhaseUploading;
  VQX_RETURN_IF_ERROR(emit(phase));

  VQX_RETURN_IF_ERROR(upload_batch(next_upload_batch(listed, status.missing, window.uploaded), window, progressed,
                                   phase));

  if (window.pending.empty()) return true;
  const auto now = clock_.monotonic_now();
  // The progress time is the transfer's: a receipt or upload of any window counts.
  if (now - progress_time_ >= kReceiptProgressLimit) return AgentError::protocol(kNoReceiptProgress);
  window.due = asked_at + window.poll_delay;
  window.poll_delay = progressed ? std::chrono::seconds(1) : next_poll_delay(window.poll_delay);
  return false;
}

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
  std::sort(ids.begin(), ids.end(), [](const std::string* a, const std::string* b) { return *a < *b; });

  if (ids.size() <= kSingleCommitObjects) {
    VQX_RETURN_IF_ERROR(emit(kPhaseCommitting));
    std::vector<std::string> listed = copies_of(ids);
    listed.push_back(snapshot.manifest_id);  // the root is committed last
    return commit_loop([&] { return relay_.commit(target_id_, snapshot.manifest_id, root->sha256, listed); });
  }
  if (!request_.target.supports_paged_inventory) {
    return AgentError::message(paged_inventory_required_message(ids.size() + 1));
  }
  return commit_paged(ids, root->sha256);
}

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

Result<TransferOutcome> Transfer::verify(const std::string& commit_id) {
  std::uint64_t total_bytes = 0;
  for (const ObjectDescriptor& d : request_.snapshot.objects) {
    total_bytes = saturating_add(total_bytes, d.encoded_length);
  }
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

std::string paged_inventory_required_message(std::uint64_t object_count) {
  return "This snapshot contains " + std::to_string(object_count) +
         " encrypted objects. Update the VQX target to 0.4.4 or later before sending more than " +
         std::to_string(kRelayIdsPerRequest) + " objects.";
}

Result<TransferOutcome> transfer_prepared(RelayEndpoint& relay, Clock& clock, const TransferRequest& request) {
  Transfer transfer(relay, clock, request);
  return transfer.run();
}

Result<SegmentOutcome> transfer_segment(RelayEndpoint& relay, Clock& clock, const TransferRequest& request) {
  Transfer transfer(relay, clock, request);
  return transfer.run_segment();
}

Result<SegmentOutcome> transfer_segment(ControlClient& client, SecretStore& store, const TransferRequest& request) {
  ServiceRelay relay(RelaySession{client, request.config, store});
  return transfer_segment(relay, client.clock(), request);
}

Result<TransferOutcome> transfer_prepared(ControlClient& client, SecretStore& store, const TransferRequest& request) {
  ServiceRelay relay(RelaySession{client, request.config, store});
  return transfer_prepared(relay, client.clock(), request);
}

}  // namespace vqx
