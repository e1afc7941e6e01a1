// The relay area, on the connect origin, every request signed by an agent of
// the service's repository:
//   POST /v1/relay/query               which of the named objects the target holds
//   PUT  /v1/relay/objects/<id>        one encoded object for one target
//   POST /v1/relay/commits             a commit of a snapshot root (ids, or a paged inventory)
//   POST /v1/relay/commit-inventories  one page of a paged commit's ids
//   POST /v1/relay/commit-status       where a commit stands; once the simulated
//                                      target has verified it, its signed receipt
//
// Objects are stored per repository and target in DATA/relay/<repository>/<target>/
// and count as received by the target once stored (a later upload of the same
// id replaces the stored bytes; a restart of the service keeps them). A commit is taken only when every object it names is
// stored (409 until then). The target verifies a commit when its status is
// first asked for (target_verification.h); an object that fails the target's
// checks is dropped, so it is reported missing again and uploaded anew.
//
// Fault switches of this area (the counting ones count down per request):
//   relay-upload-status       HTTP status the next uploads answer with (429, 507, 503, ...)
//   relay-upload-failures     how many uploads answer it (1 when not set)
//   relay-upload-retry-after  Retry-After sent with it
//   relay-query               "queued-once": a stored object is reported queued
//                             by the first query that names it
//   relay-commit-not-yet      how many commits answer 409 first
//   relay-pending-polls       how many status requests answer "pending" with a
//                             fresh heartbeat before the target verifies
//   relay-verification        "rejected": the target rejects every recovery point
//   relay-receipt             "wrong-key": receipts are signed by another key
//   relay-damaged-objects     "kept": objects that fail the target's checks stay
//                             stored and reported received (a careless target)
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testservice/service_context.h"

namespace vqx::testservice {

// The largest request body the connect origin takes: one object and its slack.
inline constexpr std::size_t kRelayPayloadLimit = 4'198'400 + 65'536;

// The objects the relay holds, by repository, target and content id.
class RelayStore {
 public:
  explicit RelayStore(std::filesystem::path data_directory) : data_directory_(std::move(data_directory)) {}

  // DATA/relay/<repository>/<target>/<lower-case id>; the names are checked by the caller.
  std::filesystem::path object_path(std::string_view repository_id, std::string_view target_id,
                                    std::string_view content_id) const;
  bool holds(std::string_view repository_id, std::string_view target_id, std::string_view content_id) const;
  // Stores the bytes, replacing any held under that id; false when they could not be written.
  bool put(std::string_view repository_id, std::string_view target_id, std::string_view content_id,
           std::string_view bytes) const;
  // Forgets the object (nothing happens when none is held).
  void remove(std::string_view repository_id, std::string_view target_id, std::string_view content_id) const;
  // The stored bytes, or nothing.
  std::optional<std::string> read(std::string_view repository_id, std::string_view target_id,
                                  std::string_view content_id) const;

 private:
  std::filesystem::path data_directory_;
};

class Relay {
 public:
  explicit Relay(const ServiceContext& context);
  void add_routes(httplib::Server& connect);

 private:
  struct Commit {
    std::string agent_device_id;
    std::string repository_id;
    std::string target_device_id;
    std::string manifest_id;
    std::vector<std::string> object_ids;  // the root last
    std::string committed_at;
    std::optional<bool> verified;  // nothing until the target has looked
    std::string payload;
    std::string signature;
  };
  struct Inventory {
    std::string agent_device_id;
    std::string target_device_id;
    std::string manifest_id;
    std::string manifest_sha256;
    std::string object_ids_sha256;
    std::uint64_t object_count = 0;
    std::uint64_t pages = 0;
    std::map<std::uint64_t, std::vector<std::string>> received;
  };

  void query(const httplib::Request& request, httplib::Response& response);
  void upload(const httplib::Request& request, httplib::Response& response);
  void commit(const httplib::Request& request, httplib::Response& response);
  void inventory_page(const httplib::Request& request, httplib::Response& response);
  void commit_status(const httplib::Request& request, httplib::Response& response);

  // The agent that signed the request (401 or 403 answered otherwise).
  std::optional<DeviceRecord> signed_agent(const httplib::Request& request, httplib::Response& response);
  // The agent and the target it names, a target of the agent's own repository (403 answered otherwise).
  struct Parties {
    DeviceRecord agent;
    DeviceRecord target;
  };
  std::optional<Parties> parties(DeviceRecord agent, std::string_view target_id, httplib::Response& response);
  void accept_commit(const Parties& parties, std::string manifest_id, std::vector<std::string> ids,
                     httplib::Response& response);
  bool counted_fault(std::string_view name, std::uint64_t default_count);

  const ServiceContext& context_;
  RelayStore store_;
  std::mutex mutex_;  // commits, inventories and the objects reported queued
  std::map<std::string, Commit> commits_;
  std::map<std::string, Inventory> inventories_;
  std::set<std::string> reported_queued_;
};

}  // namespace vqx::testservice
