/*
 * Carries out the relay's query, upload, commit and commit status requests as signed exchanges.
 * Each call checks its arguments or encodes its body before anything is sent, then checks the
 * answer before returning it. JSON requests go through post_json and admitted_json, while uploads
 * use a sink that keeps only the response head. A paged commit refers to an inventory whose pages
 * are sent separately, and both commit forms end in send_relay_commit.
 */
#include "transfer/relay_client.h"

#include <algorithm>

#include "client/response_admission.h"
#include "crypto/sha256.h"
#include "os/utc_time.h"
#include "remote_objects/manifest_set.h"

namespace vqx {
namespace {

constexpr std::uint16_t kNotYetStatus = 409;
// An upload's answer is not used; this much of a success body is drained so
// the connection can carry the next upload, the rest is cut off.
constexpr std::size_t kUploadAnswerDrain = 65536;

// The reader holds a reference to the store and fetches the seed only when called, so the store
// must outlive the exchange it is passed to.
SigningSeedReader seed_reader(SecretStore& store) {
  return [&store] { return store.signing_seed(); };
}

// The answer to an upload: only its status counts.
class UploadAnswer final : public HttpResponseSink {
 public:
  // The head is stored before the status is judged, so relay_upload can still report an error
  // status after the exchange was stopped here.
  bool on_head(const HttpResponseHead& head) override {
    head_ = head;
    return head.status >= 200 && head.status <= 299;
  }
  // Counts bytes without keeping them. A body of exactly 65536 bytes passes; one more byte stops
  // the transfer.
  bool on_body(std::string_view piece) override {
    drained_ += piece.size();
    return drained_ <= kUploadAnswerDrain;
  }
  const std::optional<HttpResponseHead>& head() const { return head_; }

 private:
  std::optional<HttpResponseHead> head_;
  std::size_t drained_ = 0;
};

// A response together with the transport failure, if any, that ended it. Both are kept because
// what was received may still matter after a failure.
struct JsonExchange {
  BoundedResponse response;
  std::optional<TransportFailure> failure;
};

// Returns an error only when signed_exchange itself yields one. A transport failure is stored in
// the result instead, leaving the caller to look at the head first or pass both to admitted_json.
Result<JsonExchange> post_json(const RelaySession& session, std::string_view path, std::string body) {
  JsonExchange exchange;
  VQX_TRY(exchange.failure,
          session.client.signed_exchange("POST", ServiceOrigin::Connect, path, std::move(body),
                                         {{"Content-Type", "application/json"}}, session.config.device_id,
                                         seed_reader(session.store), exchange.response));
  return exchange;
}

// Consumes the exchange, so anything needed from its head must be read beforehand. The body is
// parsed only if admit accepts the response and its failure together.
Result<JsonValue> admitted_json(JsonExchange exchange) {
  VQX_TRY(const std::string body, std::move(exchange.response).admit(exchange.failure));
  return parse_service_json(body);
}

bool all_content_ids(std::span<const std::string> ids) { return std::all_of(ids.begin(), ids.end(), is_content_id); }

// An empty text passes as no heartbeat; any other must be short enough and parse as an RFC 3339
// time.
bool valid_heartbeat(std::string_view text) {
  if (text.empty()) return true;
  return text.size() <= kHeartbeatMaxBytes && parse_rfc3339(text).has_value();
}

bool commit_status_known(std::string_view status) {
  return status == kCommitCommitted || status == kCommitPending || status == kCommitVerified ||
         status == kCommitRejected;
}

// Ties the bytes to their descriptor: the length and SHA-256 must both match, so an upload never
// announces a digest its body does not have. The cheap size checks run before hashing.
bool consistent_object(const ObjectDescriptor& descriptor, const std::string& bytes) {
  return !bytes.empty() && bytes.size() <= kLargestRelayObject && bytes.size() == descriptor.encoded_length &&
         sha256_hex(bytes) == descriptor.sha256 && (descriptor.kind == "chunk" || descriptor.kind == "manifest") &&
         is_content_id(descriptor.content_id);
}

}  // namespace

Result<RelayQueryResponse> relay_query(const RelaySession& session, std::string_view target_device_id,
                                       std::span<const ObjectDescriptor> objects) {
  auto body = relay_query_body(target_device_id, objects);
  if (!body) return AgentError::encoding(kQueryEncodingFailed);
  VQX_TRY(JsonExchange exchange, post_json(session, kRelayQueryPath, std::move(*body)));
  VQX_TRY(const JsonValue document, admitted_json(std::move(exchange)));
  auto response = RelayQueryResponse::from_json(document);
  if (!response) return AgentError::protocol(kResponseInvalid);
  return std::move(*response);
}

Result<void> relay_upload(const RelaySession& session, std::string_view target_device_id,
                          const ObjectDescriptor& descriptor, std::string bytes) {
  // This runs before the content id is joined to the path and before the bytes are moved into the
  // request.
  if (!consistent_object(descriptor, bytes)) return AgentError::protocol(kRelayObjectInvalid);

  const std::string path = std::string(kRelayObjectsPath) + descriptor.content_id;
  std::vector<HttpHeader> headers = {
      {"Content-Type", "application/octet-stream"},
      {"X-VQX-Target", std::string(target_device_id)},
      {"X-VQX-Object-Kind", descriptor.kind},
      {"X-VQX-Content-SHA256", descriptor.sha256},
  };
  UploadAnswer answer;
  VQX_TRY(const std::optional<TransportFailure> failure,
          session.client.signed_exchange("PUT", ServiceOrigin::Connect, path, std::move(bytes), std::move(headers),
                                         session.config.device_id, seed_reader(session.store), answer));
  // Without a head there is no status to judge, so the transport failure is reported, or a default
  // one if none was given.
  if (!answer.head()) return request_failure(failure.value_or(TransportFailure{}));
  // A success status means the relay took the object, even if its answer broke off.
  return expect_success(*answer.head());
}

// Commits a list of ids that fits in one request. An empty list or one above kRelayIdsPerRequest
// is refused before a body is built.
Result<RelayCommitAnswer> relay_commit(const RelaySession& session, std::string_view target_device_id,
                                       std::string_view manifest_id, std::string_view manifest_sha256,
                                       std::span<const std::string> object_ids) {
  const bool valid = is_content_id(manifest_id) && is_content_id(manifest_sha256) && !object_ids.empty() &&
                     object_ids.size() <= kRelayIdsPerRequest && all_content_ids(object_ids);
  if (!valid) return AgentError::protocol(kCommitInventoryInvalid);
  auto body = relay_commit_body(target_device_id, manifest_id, manifest_sha256, object_ids);
  if (!body) return AgentError::encoding(kCommitEncodingFailed);
  return send_relay_commit(session, std::move(*body));
}

Result<void> relay_commit_inventory_page(const RelaySession& session, const PagedCommitInventory& inventory,
                                         std::uint64_t page_index, std::span<const std::string> object_ids) {
  // Page indexes start at zero: with 3 inventory pages, 0 to 2 pass and 3 is refused. The
  // per-request id limit applies to each page.
  const bool valid = inventory.valid() && page_index < inventory.inventory_pages && !object_ids.empty() &&
                     object_ids.size() <= kRelayIdsPerRequest && all_content_ids(object_ids);
  if (!valid) return AgentError::protocol(kInventoryPageInvalid);
  auto body = relay_inventory_page_body(inventory, page_index, object_ids);
  if (!body) return AgentError::encoding(kInventoryPageEncodingFailed);
  VQX_TRY(JsonExchange exchange, post_json(session, kRelayInventoriesPath, std::move(*body)));
  // Any JSON answer will do; its content is not used.
  VQX_TRY(const JsonValue ignored, admitted_json(std::move(exchange)));
  (void)ignored;
  return ok();
}

Result<RelayCommitAnswer> relay_commit_paged(const RelaySession& session, const PagedCommitInventory& inventory) {
  if (!inventory.valid()) return AgentError::protocol(kPagedCommitInvalid);
  auto body = relay_commit_paged_body(inventory);
  if (!body) return AgentError::encoding(kPagedCommitEncodingFailed);
  return send_relay_commit(session, std::move(*body));
}

// Shared last step of both commit forms. A 409 gives a default-constructed answer rather than an
// error, and that test must precede admitted_json, which takes the exchange over.
Result<RelayCommitAnswer> send_relay_commit(const RelaySession& session, std::string body) {
  VQX_TRY(JsonExchange exchange, post_json(session, kRelayCommitsPath, std::move(body)));
  // The body of a 409 was never read (error answers stop at their head).
  if (exchange.response.has_head() && exchange.response.head().status == kNotYetStatus) return RelayCommitAnswer();
  VQX_TRY(const JsonValue document, admitted_json(std::move(exchange)));
  auto response = RelayCommitResponse::from_json(document);
  if (!response) return AgentError::protocol(kResponseInvalid);
  // A commit receipt may only say committed or pending, and needs an id that can be asked about
  // later. Verified and rejected are accepted only from relay_commit_status.
  if (response->commit_id.empty() || (response->status != kCommitCommitted && response->status != kCommitPending)) {
    return AgentError::protocol(kCommitReceiptInvalid);
  }
  return RelayCommitAnswer(std::move(*response));
}

Result<RelayCommitStatus> relay_commit_status(const RelaySession& session, std::string_view commit_id) {
  if (commit_id.empty() || commit_id.size() > kCommitIdMaxBytes) return AgentError::protocol(kCommitIdInvalid);
  auto body = relay_commit_status_body(commit_id);
  if (!body) return AgentError::encoding(kStatusEncodingFailed);
  VQX_TRY(JsonExchange exchange, post_json(session, kRelayCommitStatusPath, std::move(*body)));
  VQX_TRY(const JsonValue document, admitted_json(std::move(exchange)));
  auto status = RelayCommitStatus::from_json(document);
  if (!status) return AgentError::protocol(kResponseInvalid);
  // The answer must name the commit that was asked about, so a status for another commit is never
  // taken for this one. An unknown status word or malformed heartbeat also fails the call.
  if (status->commit_id != commit_id || !commit_status_known(status->status) ||
      !valid_heartbeat(status->verification_heartbeat_at)) {
    return AgentError::protocol(kCommitStatusInvalid);
  }
  return std::move(*status);
}

}  // namespace vqx
