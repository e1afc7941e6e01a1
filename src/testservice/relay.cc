/*
 * Implements a relay over HTTP that takes objects from an agent, keeps them in files per
 * repository and target, and turns a list of held objects into a commit. An agent queries what is
 * missing, uploads it, then commits either with a direct id list or with an inventory sent
 * beforehand in pages. Verification waits until the agent polls the commit status; its result is
 * stored in the commit and repeated on later polls. Commits, inventories and the set of objects
 * already reported as queued live in memory under one mutex, while the object files outlast the
 * process. Named faults change the answers along the way.
 */
#include "testservice/relay.h"


#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "crypto/random.h"
#include "crypto/sha256.h"
#include "os/at_entry_identity.h"
#include "os/clock.h"
#include "os/fd_io.h"
#include "os/file_layer.h"
#include "os/utc_time.h"
#include "protocol/device_credential.h"
#include "protocol/relay_records.h"
#include "remote_objects/manifest_set.h"
#include "remote_objects/object_kind.h"
#include "remote_objects/protected_object.h"
#include "testservice/admin.h"
#include "testservice/recovery_points.h"
#include "testservice/responder.h"
#include "testservice/target_verification.h"

namespace vqx::testservice {
namespace {

constexpr std::size_t kQueryObjectsMax = 4096;

// Content ids are accepted in either letter case, so they are brought to lower case before they
// are compared or used as file names. The unsigned char parameter matters: std::tolower is
// undefined for negative values other than EOF.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::string> header(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

}  // namespace

// Lowering the content id makes "AB..." and "ab..." name the same file. The repository and target
// ids go in unchanged, so callers must pass ids they have checked; the handlers here take them
// from the stored device record, not from the request text.
std::filesystem::path RelayStore::object_path(std::string_view repository_id, std::string_view target_id,
                                              std::string_view content_id) const {
  return data_directory_ / "relay" / std::string(repository_id) / std::string(target_id) / lower(content_id);
}

// Only a regular file counts as held. A status that cannot be read gives the same answer as a
// missing object, so the agent is asked to send it.
bool RelayStore::holds(std::string_view repository_id, std::string_view target_id, std::string_view content_id) const {
  const auto status = link_status(object_path(repository_id, target_id, content_id));
  return status.has_value() && is_regular_status(*status);
}

bool RelayStore::put(std::string_view repository_id, std::string_view target_id, std::string_view content_id,
                     std::string_view bytes) const {
  const auto path = object_path(repository_id, target_id, content_id);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return false;
  // The random part gives two uploads of the same object separate temporary files; upload calls
  // this without taking the relay's mutex.
  std::array<std::uint8_t, 8> salt{};
  if (!fill_secure_random(salt)) return false;
  // The name has the form ".<content id>-<16 hex digits>", which cannot equal the name of a stored
  // object. It stays in the object's own folder so that the rename does not cross file systems.
  std::string temporary_name = ".";
  temporary_name += path.filename().string();
  temporary_name += '-';
  temporary_name += std::string_view(sha256_hex(salt)).substr(0, 16);
  const auto temporary = path.parent_path() / temporary_name;
  auto fd = create_exclusive(temporary, 0600);
  if (fd.has_error()) return false;
  // Written whole, then renamed into place: a query never sees half an object. Not flushed
  // to stable storage: a stand-in that survives its own restarts is enough for the tests,
  // which store thousands of small objects.
  const bool written = write_all(fd->get(), bytes).has_value() && fd->close_checked() == 0;
  // A failed close counts as a failed write, because some write errors are reported only then. The
  // temporary file is removed on each of these failures, and whatever was stored under the final
  // name is left alone.
  if (!written || rename_file(temporary, path).has_error()) {
    (void)remove_if_present(temporary);
    return false;
  }
  return true;
}

void RelayStore::remove(std::string_view repository_id, std::string_view target_id,
                        std::string_view content_id) const {
  (void)remove_if_present(object_path(repository_id, target_id, content_id));
}

std::optional<std::string> RelayStore::read(std::string_view repository_id, std::string_view target_id,
                                            std::string_view content_id) const {
  const auto fd = open_for_reading(object_path(repository_id, target_id, content_id), FinalLink::Refuse);
  if (fd.has_error()) return std::nullopt;
  const auto status = descriptor_status(fd->get());
  // The sign is tested before the cast, since a negative size would turn into a huge unsigned one.
  // The limit is applied before anything is read into memory.
  if (status.has_error() || status->st_size < 0 || static_cast<std::uint64_t>(status->st_size) > kLargestRelayObject) {
    return std::nullopt;
  }
  // Objects are renamed into place whole, so the size read now is the size to the end.
  auto bytes = read_at_most(fd->get(), static_cast<std::size_t>(status->st_size) + 1);
  // The read asks for one byte more than the reported size, so a file at exactly the limit that
  // has grown since would come back one byte over it and is refused here.
  if (bytes.has_error() || bytes->size() > kLargestRelayObject) return std::nullopt;
  return std::move(bytes).value();
}

Relay::Relay(const ServiceContext& context) : context_(context), store_(context.state.data_directory()) {}

// Uses up one firing of a fault that is limited by count. The fault's number is the firings left,
// default_count applies when the fault is not set, and a value that gives no number counts as 0.
// With a default of 1 and nothing set, the first call stores "0" and returns true, and the next
// returns false. Calling this changes the count, so callers test their other conditions first.
bool Relay::counted_fault(std::string_view name, std::uint64_t default_count) {
  const std::string key(name);
  const std::uint64_t left = context_.faults.number(key).value_or(context_.faults.get(key) ? 0 : default_count);
  if (left == 0) return false;
  context_.faults.set(key, std::to_string(left - 1));
  return true;
}

// Returns the sender's record, or nothing once the request has been refused, in which case the
// handler must simply return. A signer with no device record gets the same 403 as one that is not
// an agent.
std::optional<DeviceRecord> Relay::signed_agent(const httplib::Request& request, httplib::Response& response) {
  const auto device_id = verify_signed_request(context_, request, response);
  if (!device_id) return std::nullopt;
  auto agent = context_.state.device(*device_id);
  if (!agent || agent->role != kRoleAgent) {
    send_error(response, 403, "only agents send to the relay");
    return std::nullopt;
  }
  return agent;
}

// Pairs the agent with a target of the same tenant and repository. An unknown target and one from
// another repository get the same answer, so the reply does not tell them apart. The records are
// held by value, so the handler works on its own copies.
std::optional<Relay::Parties> Relay::parties(DeviceRecord agent, std::string_view target_id,
                                             httplib::Response& response) {
  auto target = context_.state.device(target_id);
  if (!target || target->role != kRoleTarget || target->tenant_id != agent.tenant_id ||
      target->repository_id != agent.repository_id) {
    send_error(response, 403, "the target is not authorized for this repository");
    return std::nullopt;
  }
  return Parties{std::move(agent), std::move(*target)};
}

void Relay::query(const httplib::Request& request, httplib::Response& response) {
  auto agent = signed_agent(request, response);
  if (!agent) return;
  const auto document = parse_json(request.body);
  const auto asked = document ? RelayQueryRequest::from_json(*document) : std::nullopt;
  // Each id is checked before the loop below, because it becomes a file name there.
  if (!asked || asked->objects.size() > kQueryObjectsMax ||
      !std::all_of(asked->objects.begin(), asked->objects.end(),
                   [](const ObjectDescriptor& d) { return is_content_id(d.content_id); })) {
    return send_error(response, 400, "the relay query is invalid");
  }
  const auto who = parties(std::move(*agent), asked->target_device_id, response);
  if (!who) return;

  RelayQueryResponse answer;
  const bool queue_once = context_.faults.is("relay-query", "queued-once");
  // Guards reported_queued_, which the loop may add to.
  const std::lock_guard lock(mutex_);
  for (const ObjectDescriptor& d : asked->objects) {
    if (!store_.holds(who->target.repository_id, who->target.id, d.content_id)) {
      answer.missing.push_back(d.content_id);
    } else if (queue_once && reported_queued_.insert(who->target.id + "/" + lower(d.content_id)).second) {
      // The insert succeeds only the first time a target and object pair is seen. Under
      // "queued-once" a held object is therefore reported as queued once and as received from then
      // on, also when its id comes twice in one query. The key uses the lowered id, so a change of
      // letter case does not start over.
      answer.queued.push_back(d.content_id);
    } else {
      answer.received.push_back(d.content_id);
    }
  }
  send_json(context_.faults, response, answer.to_json());
}

void Relay::upload(const httplib::Request& request, httplib::Response& response) {
  const std::string content_id = request.matches[1];
  auto agent = signed_agent(request, response);
  if (!agent) return;
  const auto who = parties(std::move(*agent), header(request, "X-VQX-Target").value_or(""), response);
  if (!who) return;
  // The status is looked up first, so the failure count is not used up unless there is a status to
  // send. With only the status set, the first upload fails and the second goes through. This comes
  // before the object checks, so the body plays no part in the refusal.
  if (const auto status = context_.faults.number("relay-upload-status");
      status && counted_fault("relay-upload-failures", 1)) {
    if (const auto retry_after = context_.faults.get("relay-upload-retry-after")) {
      response.set_header("Retry-After", *retry_after);
    }
    return send_error(response, static_cast<int>(*status), "the relay cannot take the object now");
  }

  const std::string& bytes = request.body;
  const auto kind = object_kind_from_name(header(request, "X-VQX-Object-Kind").value_or(""));
  const auto digest = header(request, "X-VQX-Content-SHA256").value_or("");
  const auto object =
      ProtectedObject::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // Two values must agree with the body: the header digest with the SHA-256 of all its bytes, and
  // the id in the path with the content id of the decoded object. The order of the tests matters,
  // because kind and object are dereferenced only after they are known to hold a value.
  const bool consistent = !bytes.empty() && bytes.size() <= kLargestRelayObject && kind && is_content_id(digest) &&
                          lower(digest) == sha256_hex(bytes) && object.has_value() && object->kind() == *kind &&
                          object->content_id().to_hex() == lower(content_id);
  if (!consistent) return send_error(response, 400, "the relay object is inconsistent");
  if (!store_.put(who->target.repository_id, who->target.id, content_id, bytes)) {
    return send_error(response, 500, "the relay could not store the object");
  }
  response.status = 201;
  response.set_content("{}", "application/json");
}

// Last step of both commit forms. The caller must hold mutex_, since this adds to commits_, and
// ids must already include the manifest so that it is checked for presence too.
void Relay::accept_commit(const Parties& who, std::string manifest_id, std::vector<std::string> ids,
                          httplib::Response& response) {
  const bool all_held = std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
    return store_.holds(who.target.repository_id, who.target.id, id);
  });
  // The fault is counted only when all objects are held, so a commit that is refused for a real
  // gap does not use up one of its firings. Its default of 0 means it must be set to fire.
  if (!all_held || counted_fault("relay-commit-not-yet", 0)) {
    return send_error(response, 409, "the target has not received every object yet");
  }
  // The commit is stored without a verdict; the first status poll that is not held pending
  // produces one.
  Commit commit;
  commit.agent_device_id = who.agent.id;
  commit.repository_id = who.target.repository_id;
  commit.target_device_id = who.target.id;
  commit.manifest_id = std::move(manifest_id);
  commit.object_ids = std::move(ids);
  commit.committed_at = format_rfc3339(system_clock().wall_now());
  const std::string commit_id = random_identifier("cmt_");
  commits_.emplace(commit_id, std::move(commit));
  send_json(context_.faults, response, RelayCommitResponse{commit_id, "committed"}.to_json());
}

void Relay::commit(const httplib::Request& request, httplib::Response& response) {
  auto agent = signed_agent(request, response);
  if (!agent) return;
  const auto document = parse_json(request.body);
  auto asked = document ? RelayCommitRequest::from_json(*document) : std::nullopt;
  if (!asked || !is_content_id(asked->manifest_id) || !is_content_id(asked->manifest_sha256)) {
    return send_error(response, 400, "the commit is invalid");
  }
  const auto who = parties(std::move(*agent), asked->target_device_id, response);
  if (!who) return;
  // Held through accept_commit to the end, so the inventory that is looked up cannot be changed by
  // a page arriving meanwhile.
  const std::lock_guard lock(mutex_);
  if (!asked->inventory) {
    // In the direct form the manifest must be the last id: for manifest m, the list a, b, m is
    // accepted and m, a, b is not. Letter case is ignored in that comparison.
    const auto& ids = asked->object_ids;
    const bool valid = !ids.empty() && ids.size() <= kRelayIdsPerRequest &&
                       std::all_of(ids.begin(), ids.end(), is_content_id) &&
                       lower(ids.back()) == lower(asked->manifest_id);
    if (!valid) return send_error(response, 400, "the commit is invalid");
    return accept_commit(*who, asked->manifest_id, std::move(asked->object_ids), response);
  }

  const PagedCommitInventory& described = *asked->inventory;
  const auto found = inventories_.find(described.inventory_id);
  if (!described.valid() || found == inventories_.end()) return send_error(response, 400, "the inventory is unknown");
  const Inventory& inventory = found->second;
  std::vector<std::string> ids;
  // The ids are copied out of the pages because the inventory is erased before the commit is made.
  for (const auto& [index, page] : inventory.received) ids.insert(ids.end(), page.begin(), page.end());
  // The digest covers each id followed by a newline, the last one included, so ids a and b are
  // hashed as "a\nb\n". The ids go in as they were sent, which makes their order and letter case
  // count.
  std::string listed;
  for (const auto& id : ids) listed += id + "\n";
  // The description in the commit must match the one stored with the first page. Page indexes are
  // below the page count and each is stored once, so an equal number of received pages means none
  // is missing: with 3 pages, having 0 and 2 gives a size of 2 and fails.
  const bool complete =
      inventory.agent_device_id == who->agent.id && inventory.target_device_id == who->target.id &&
      inventory.manifest_id == described.manifest_id && inventory.manifest_sha256 == described.manifest_sha256 &&
      inventory.object_ids_sha256 == described.object_ids_sha256 && inventory.object_count == described.object_count &&
      inventory.pages == described.inventory_pages && inventory.received.size() == inventory.pages &&
      ids.size() == inventory.object_count && sha256_hex(listed) == lower(described.object_ids_sha256);
  if (!complete) return send_error(response, 400, "the inventory does not match its pages");
  // The manifest is not part of object_count or of the digest, so it is added only after both were
  // checked. Putting it last gives the same layout as the direct form.
  ids.push_back(described.manifest_id);
  // Both found and inventory refer to the erased entry, so nothing after this may use them.
  inventories_.erase(found);
  accept_commit(*who, described.manifest_id, std::move(ids), response);
}

void Relay::inventory_page(const httplib::Request& request, httplib::Response& response) {
  auto agent = signed_agent(request, response);
  if (!agent) return;
  const auto document = parse_json(request.body);
  auto page = document ? RelayInventoryPageRequest::from_json(*document) : std::nullopt;
  const auto valid_ids = [](const std::vector<std::string>& ids) {
    return !ids.empty() && ids.size() <= kRelayIdsPerRequest && std::all_of(ids.begin(), ids.end(), is_content_id);
  };
  // Page indexes start at 0, so an inventory of 3 pages takes 0, 1 and 2. The commit relies on
  // this bound when it compares the number of pages.
  if (!page || !page->inventory.valid() || page->page_index >= page->inventory.inventory_pages ||
      !valid_ids(page->object_ids)) {
    return send_error(response, 400, "the inventory page is invalid");
  }
  const auto who = parties(std::move(*agent), page->inventory.target_device_id, response);
  if (!who) return;
  const PagedCommitInventory& described = page->inventory;
  const std::lock_guard lock(mutex_);
  // Whichever page arrives first creates the inventory and fixes its description, so page 0 need
  // not come first.
  auto [entry, created] = inventories_.try_emplace(described.inventory_id);
  Inventory& inventory = entry->second;
  if (created) {
    inventory = Inventory{who->agent.id,
                          who->target.id,
                          described.manifest_id,
                          described.manifest_sha256,
                          described.object_ids_sha256,
                          described.object_count,
                          described.inventory_pages,
                          {}};
  }
  // For a new entry this holds at once. For an existing one it keeps a page from another agent, or
  // with a different description, out of an inventory that happens to use the same id.
  const bool same = inventory.agent_device_id == who->agent.id && inventory.target_device_id == who->target.id &&
                    inventory.manifest_id == described.manifest_id && inventory.pages == described.inventory_pages &&
                    inventory.object_count == described.object_count &&
                    inventory.object_ids_sha256 == described.object_ids_sha256;
  if (!same) return send_error(response, 400, "the page belongs to another inventory");
  // Storing by index means a page that is sent again replaces its earlier copy and does not add
  // its ids twice.
  inventory.received[page->page_index] = std::move(page->object_ids);
  response.set_content(R"({"received":true})", "application/json");
}

// Reports the state of a commit and, on the first poll that is not held pending, also does the
// verification. That work runs inside the request with mutex_ held, so other handlers that need
// the mutex wait for it.
void Relay::commit_status(const httplib::Request& request, httplib::Response& response) {
  const auto device_id = verify_signed_request(context_, request, response);
  if (!device_id) return;
  const auto document = parse_json(request.body);
  const auto asked = document ? RelayCommitStatusRequest::from_json(*document) : std::nullopt;
  if (!asked) return send_error(response, 400, "the status request is invalid");

  const std::lock_guard lock(mutex_);
  const auto found = commits_.find(asked->commit_id);
  // A commit made by another device gets the same 404 as an unknown id, so the reply does not
  // reveal that it exists.
  if (found == commits_.end() || found->second.agent_device_id != *device_id) {
    return send_error(response, 404, "the commit is unknown");
  }
  Commit& commit = found->second;
  RelayCommitStatus status{asked->commit_id, "committed", commit.committed_at, "", "", ""};
  // Polls are counted only while there is no verdict. With the fault set to 2, two polls answer
  // "pending" and the third goes on to verify.
  if (!commit.verified && counted_fault("relay-pending-polls", 0)) {
    status.status = "pending";
    status.verification_heartbeat_at = format_rfc3339(system_clock().wall_now());
    return send_json(context_.faults, response, status.to_json());
  }
  // The field is empty until a verdict exists and then holds true or false. A rejection is
  // therefore kept as well, and the same commit is not verified a second time.
  if (!commit.verified) {
    const CommitToVerify task{asked->commit_id,        commit.repository_id, commit.agent_device_id,
                              commit.target_device_id, commit.manifest_id,   commit.object_ids};
    const ReceiptShape shape =
        context_.faults.is("relay-receipt", "wrong-key") ? ReceiptShape::WrongKey : ReceiptShape::Genuine;
    TargetVerdict verdict = verify_commit(context_.state.data_directory(), store_, task, shape);
    // Changes only the outcome; the payload and signature stay as verify_commit made them. It has
    // to come before the recovery point is recorded, so that a commit rejected this way leaves
    // none.
    if (context_.faults.is("relay-verification", "rejected")) verdict.verified = false;
    // Removing a damaged object makes the next query list it as missing, which lets the agent send
    // it again. The "kept" fault leaves it in place, so the query goes on reporting it as held.
    if (!context_.faults.is("relay-damaged-objects", "kept")) {
      for (const std::string& id : verdict.damaged_objects) store_.remove(commit.repository_id, commit.target_device_id, id);
    }
    commit.verified = verdict.verified;
    // The result of the write is ignored, so a recovery point that could not be stored does not
    // change the verdict sent to the agent.
    if (verdict.verified) {
      (void)record_recovery_point(
          context_.state.data_directory(),
          {asked->commit_id, commit.repository_id, commit.agent_device_id, commit.target_device_id, commit.manifest_id,
           format_rfc3339(system_clock().wall_now())});
    }
    commit.payload = std::move(verdict.payload);
    commit.signature = std::move(verdict.signature);
  }
  status.status = *commit.verified ? "verified" : "rejected";
  status.verification_payload = commit.payload;
  status.verification_signature = commit.signature;
  send_json(context_.faults, response, status.to_json());
}

// The handlers capture this, so the relay must stay at the same address for as long as the server
// can call them.
void Relay::add_routes(httplib::Server& connect) {
  connect.Post("/v1/relay/query", [this](const httplib::Request& q, httplib::Response& r) { query(q, r); });
  // The pattern takes exactly 64 hex digits in either case, and its group is what upload reads as
  // matches[1]. That makes the id fit to be a file name before upload runs.
  connect.Put(R"(/v1/relay/objects/([0-9A-Fa-f]{64}))",
              [this](const httplib::Request& q, httplib::Response& r) { upload(q, r); });
  connect.Post("/v1/relay/commits", [this](const httplib::Request& q, httplib::Response& r) { commit(q, r); });
  connect.Post("/v1/relay/commit-inventories",
               [this](const httplib::Request& q, httplib::Response& r) { inventory_page(q, r); });
  connect.Post("/v1/relay/commit-status",
               [this](const httplib::Request& q, httplib::Response& r) { commit_status(q, r); });
}

}  // namespace vqx::testservice
