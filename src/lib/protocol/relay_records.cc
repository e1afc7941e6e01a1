/*
 * Turns the relay's JSON into records and records back into JSON, with two manners of reading.
 * Answers go through AnswerReader, which skips unknown members and remembers any error until ok()
 * is asked; request bodies go through JsonObjectReader, whose finish() judges the object as a
 * whole. Either way a decoder fills a local record and returns it only after that last test. The
 * body writers check their texts for UTF-8 and return nullopt if one fails. For a paged commit,
 * the page bodies and the commit body both take a PagedCommitInventory, so passing the same one
 * keeps their shared texts and counts equal.
 */
#include "protocol/relay_records.h"

#include <algorithm>

#include "text/hex.h"
#include "text/json_object_reader.h"
#include "text/json_writer.h"
#include "text/utf8.h"

namespace vqx {
namespace {

constexpr std::string_view kInventoryPrefix = "inv_";

// Answers are read leniently about members they do not know, strictly about
// the ones they do: a member of the wrong type refuses the whole answer.
class AnswerReader {
 public:
  // A document that is not an object starts out failed. find() then returns null for each key, so
  // later reads change no output and ok() stays false.
  explicit AnswerReader(const JsonValue& document) : object_(document.as_object()), failed_(object_ == nullptr) {}

  // A missing member and a null one are treated alike: an error when required, otherwise out keeps
  // what it held, which is empty in the records decoded here. An empty string counts as present,
  // even for a required key.
  void text(std::string_view key, std::string& out, bool required) {
    const JsonValue* value = find(key);
    if (value == nullptr || value->is_null()) {
      if (required) failed_ = true;
      return;
    }
    const std::string* s = value->as_string();
    if (s == nullptr) {
      failed_ = true;
      return;
    }
    out = *s;
  }

  void texts(std::string_view key, std::vector<std::string>& out) {
    const JsonValue* value = find(key);
    if (value == nullptr || value->is_null()) return;
    const JsonArray* items = value->as_array();
    if (items == nullptr) {
      failed_ = true;
      return;
    }
    out.reserve(items->size());
    for (const JsonValue& item : *items) {
      const std::string* s = item.as_string();
      if (s == nullptr) {
        // One element that is not a string, null included, refuses the whole answer. Strings
        // already copied stay in out, but the callers drop the record once ok() is false.
        failed_ = true;
        return;
      }
      out.push_back(*s);
    }
  }

  // The reads set failed_ and none clears it, so one call after the last read covers them all.
  bool ok() const { return !failed_; }

 private:
  // Scans in document order; if a key occurs twice, the first one is used.
  const JsonValue* find(std::string_view key) const {
    if (object_ == nullptr) return nullptr;
    for (const auto& [name, value] : *object_) {
      if (name == key) return &value;
    }
    return nullptr;
  }

  // Points into the caller's document, which must outlive the reader. It has to be declared before
  // failed_, whose initialiser reads it, since members are initialised in declaration order.
  const JsonObject* object_;
  bool failed_;
};

bool texts_valid(std::span<const std::string> texts) {
  return std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return is_valid_utf8(t); });
}

// Does not test the texts itself; relay_query_body does so before each call. The keys must stay in
// ascending byte order, like the rest of the request body.
void write_relay_descriptor(JsonWriter& w, const ObjectDescriptor& d) {
  w.begin_object()
      .member("contentId", d.content_id)
      .member("encodedLength", d.encoded_length)
      .member("kind", d.kind)
      .member("sha256", d.sha256)
      .end_object();
}

std::optional<ObjectDescriptor> relay_descriptor_from_json(const JsonValue& value) {
  ObjectDescriptor d;
  JsonObjectReader r(value);
  r.required_string("contentId", d.content_id);
  r.required_unsigned("encodedLength", d.encoded_length);
  r.required_string("kind", d.kind);
  r.required_string("sha256", d.sha256);
  if (!r.finish()) return std::nullopt;
  return d;
}

}  // namespace

// The length test (4 + 32 = 36 bytes) comes first for a reason: substr() throws when its start
// lies past the end, so a text shorter than the prefix must not reach the last test.
bool is_inventory_id(std::string_view text) {
  return text.size() == kInventoryPrefix.size() + 32 && text.substr(0, kInventoryPrefix.size()) == kInventoryPrefix &&
         is_hex_text(text.substr(kInventoryPrefix.size()));
}

// An empty object decodes to three empty lists, while a document that is not an object gives
// nullopt.
std::optional<RelayQueryResponse> RelayQueryResponse::from_json(const JsonValue& document) {
  RelayQueryResponse r;
  AnswerReader reader(document);
  reader.texts("received", r.received);
  reader.texts("queued", r.queued);
  reader.texts("missing", r.missing);
  if (!reader.ok()) return std::nullopt;
  return r;
}

std::string RelayQueryResponse::to_json() const {
  JsonWriter w;
  w.begin_object().member("received", received).member("queued", queued).member("missing", missing).end_object();
  return w.take();
}

// Any string is accepted as status here; comparing it with the kCommit constants is left to the
// caller.
std::optional<RelayCommitResponse> RelayCommitResponse::from_json(const JsonValue& document) {
  RelayCommitResponse r;
  AnswerReader reader(document);
  reader.text("commitId", r.commit_id, true);
  reader.text("status", r.status, true);
  if (!reader.ok()) return std::nullopt;
  return r;
}

std::string RelayCommitResponse::to_json() const {
  JsonWriter w;
  w.begin_object().member("commitId", commit_id).member("status", status).end_object();
  return w.take();
}

std::optional<RelayCommitStatus> RelayCommitStatus::from_json(const JsonValue& document) {
  RelayCommitStatus r;
  AnswerReader reader(document);
  reader.text("commitId", r.commit_id, true);
  reader.text("status", r.status, true);
  reader.text("committedAt", r.committed_at, false);
  reader.text("verificationPayload", r.verification_payload, false);
  reader.text("verificationSignature", r.verification_signature, false);
  reader.text("verificationHeartbeatAt", r.verification_heartbeat_at, false);
  if (!reader.ok()) return std::nullopt;
  return r;
}

// The record does not tell an absent text from an empty one, so leaving the empty ones out still
// decodes to an equal record.
std::string RelayCommitStatus::to_json() const {
  JsonWriter w;
  w.begin_object().member("commitId", commit_id).member("status", status);
  if (!committed_at.empty()) w.member("committedAt", committed_at);
  if (!verification_payload.empty()) w.member("verificationPayload", verification_payload);
  if (!verification_signature.empty()) w.member("verificationSignature", verification_signature);
  if (!verification_heartbeat_at.empty()) w.member("verificationHeartbeatAt", verification_heartbeat_at);
  w.end_object();
  return w.take();
}

// Both ends of each range are allowed: 4096 ids pass and 4095 do not. At 4096 ids a page, 999,999
// ids would take 245 pages, within the limit of 256. target_device_id plays no part in the
// verdict, and the body writers below do not call this test.
bool PagedCommitInventory::valid() const {
  return is_inventory_id(inventory_id) && is_content_id(manifest_id) && is_content_id(manifest_sha256) &&
         is_content_id(object_ids_sha256) && object_count >= kPagedObjectCountMin &&
         object_count <= kPagedObjectCountMax && inventory_pages >= 1 && inventory_pages <= kInventoryPagesMax;
}

std::optional<std::string> relay_query_body(std::string_view target_device_id,
                                            std::span<const ObjectDescriptor> objects) {
  if (!is_valid_utf8(target_device_id)) return std::nullopt;
  JsonWriter w;
  w.begin_object().key("objects").begin_array();
  for (const ObjectDescriptor& d : objects) {
    // Checked just before each descriptor is written; on failure the half-written text is dropped
    // with the writer. An empty list of objects still gives a body, with an empty array.
    if (!is_valid_utf8(d.content_id) || !is_valid_utf8(d.kind) || !is_valid_utf8(d.sha256)) return std::nullopt;
    write_relay_descriptor(w, d);
  }
  w.end_array().member("targetDeviceId", target_device_id).end_object();
  return w.take();
}

std::optional<std::string> relay_commit_body(std::string_view target_device_id, std::string_view manifest_id,
                                             std::string_view manifest_sha256,
                                             std::span<const std::string> object_ids) {
  if (!is_valid_utf8(target_device_id) || !is_valid_utf8(manifest_id) || !is_valid_utf8(manifest_sha256) ||
      !texts_valid(object_ids)) {
    return std::nullopt;
  }
  JsonWriter w;
  w.begin_object().member("manifestId", manifest_id).member("manifestSha256", manifest_sha256).key("objectIds");
  w.begin_array();
  for (const std::string& id : object_ids) w.string(id);
  w.end_array().member("targetDeviceId", target_device_id).end_object();
  return w.take();
}

// Tests only the encoding of the five texts; the id formats and number ranges are the business of
// PagedCommitInventory::valid().
std::optional<std::string> relay_commit_paged_body(const PagedCommitInventory& inventory) {
  const std::string* texts[] = {&inventory.inventory_id, &inventory.manifest_id, &inventory.manifest_sha256,
                                &inventory.object_ids_sha256, &inventory.target_device_id};
  if (!std::all_of(std::begin(texts), std::end(texts), [](const std::string* t) { return is_valid_utf8(*t); })) {
    return std::nullopt;
  }
  JsonWriter w;
  w.begin_object()
      .member("inventoryId", inventory.inventory_id)
      .member("inventoryPages", inventory.inventory_pages)
      .member("manifestId", inventory.manifest_id)
      .member("manifestSha256", inventory.manifest_sha256)
      .member("objectCount", inventory.object_count)
      .member("objectIdsSha256", inventory.object_ids_sha256)
      .member("targetDeviceId", inventory.target_device_id)
      .end_object();
  return w.take();
}

std::optional<std::string> relay_inventory_page_body(const PagedCommitInventory& inventory, std::uint64_t page_index,
                                                     std::span<const std::string> object_ids) {
  // Called only for its UTF-8 test of the five inventory texts; the JSON it builds is thrown away.
  if (!relay_commit_paged_body(inventory) || !texts_valid(object_ids)) return std::nullopt;
  JsonWriter w;
  w.begin_object()
      .member("inventoryId", inventory.inventory_id)
      .member("manifestId", inventory.manifest_id)
      .member("manifestSha256", inventory.manifest_sha256)
      .member("objectCount", inventory.object_count)
      .key("objectIds")
      .begin_array();
  for (const std::string& id : object_ids) w.string(id);
  // "objectIds" comes before "objectIdsSha256" because a prefix sorts first. The page count goes
  // out as "totalPages", unlike "inventoryPages" in the commit body, and so lands after
  // "targetDeviceId".
  w.end_array()
      .member("objectIdsSha256", inventory.object_ids_sha256)
      .member("pageIndex", page_index)
      .member("targetDeviceId", inventory.target_device_id)
      .member("totalPages", inventory.inventory_pages)
      .end_object();
  return w.take();
}

std::optional<std::string> relay_commit_status_body(std::string_view commit_id) {
  if (!is_valid_utf8(commit_id)) return std::nullopt;
  JsonWriter w;
  w.begin_object().member("commitId", commit_id).end_object();
  return w.take();
}

std::optional<RelayQueryRequest> RelayQueryRequest::from_json(const JsonValue& document) {
  RelayQueryRequest request;
  JsonObjectReader r(document);
  const JsonValue* objects = r.member("objects", true);
  r.required_string("targetDeviceId", request.target_device_id);
  // finish() must be asked first: only when it has confirmed the required members may objects be
  // dereferenced.
  if (!r.finish() || objects->as_array() == nullptr) return std::nullopt;
  for (const JsonValue& item : *objects->as_array()) {
    auto d = relay_descriptor_from_json(item);
    if (!d) return std::nullopt;
    request.objects.push_back(std::move(*d));
  }
  return request;
}

std::optional<RelayCommitRequest> RelayCommitRequest::from_json(const JsonValue& document) {
  const JsonObject* object = document.as_object();
  if (object == nullptr) return std::nullopt;
  // The choice is made before reading because it decides which members are required. Only the key
  // counts, whatever its value. A body with both "inventoryId" and "objectIds" takes the paged
  // branch, where "objectIds" is not read and so is refused as unknown.
  const bool paged =
      std::any_of(object->begin(), object->end(), [](const JsonMember& m) { return m.first == "inventoryId"; });
  RelayCommitRequest request;
  JsonObjectReader r(document);
  r.required_string("manifestId", request.manifest_id);
  r.required_string("manifestSha256", request.manifest_sha256);
  r.required_string("targetDeviceId", request.target_device_id);
  if (paged) {
    PagedCommitInventory inventory;
    r.required_string("inventoryId", inventory.inventory_id);
    r.required_unsigned("inventoryPages", inventory.inventory_pages);
    r.required_unsigned("objectCount", inventory.object_count);
    r.required_string("objectIdsSha256", inventory.object_ids_sha256);
    // These three texts are on the wire once but kept in both records, so that the inventory is
    // complete on its own for valid().
    inventory.target_device_id = request.target_device_id;
    inventory.manifest_id = request.manifest_id;
    inventory.manifest_sha256 = request.manifest_sha256;
    request.inventory = std::move(inventory);
  } else {
    r.required_string_array("objectIds", request.object_ids);
  }
  if (!r.finish()) return std::nullopt;
  return request;
}

std::optional<RelayInventoryPageRequest> RelayInventoryPageRequest::from_json(const JsonValue& document) {
  RelayInventoryPageRequest request;
  // A reference into the request, so the reads below fill the returned record directly. The nine
  // members must match those of relay_inventory_page_body; a key added on one side alone makes the
  // strict reading fail.
  PagedCommitInventory& inventory = request.inventory;
  JsonObjectReader r(document);
  r.required_string("inventoryId", inventory.inventory_id);
  r.required_string("manifestId", inventory.manifest_id);
  r.required_string("manifestSha256", inventory.manifest_sha256);
  r.required_unsigned("objectCount", inventory.object_count);
  r.required_string_array("objectIds", request.object_ids);
  r.required_string("objectIdsSha256", inventory.object_ids_sha256);
  r.required_unsigned("pageIndex", request.page_index);
  r.required_string("targetDeviceId", inventory.target_device_id);
  r.required_unsigned("totalPages", inventory.inventory_pages);
  if (!r.finish()) return std::nullopt;
  return request;
}

std::optional<RelayCommitStatusRequest> RelayCommitStatusRequest::from_json(const JsonValue& document) {
  RelayCommitStatusRequest request;
  JsonObjectReader r(document);
  r.required_string("commitId", request.commit_id);
  if (!r.finish()) return std::nullopt;
  return request;
}

}  // namespace vqx
