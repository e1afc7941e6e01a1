// The relay operations of the service client: the query of what a target
// already holds, the upload of one encoded object, the commit of a snapshot
// root (in one request or as a paged inventory) and the commit status. Every
// request is signed by this device and goes to the connect origin. Nothing
// here retries, sleeps or writes local state; the transfer engine decides
// when and how often to call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/control_client.h"
#include "config/agent_config.h"
#include "error/result.h"
#include "protocol/relay_records.h"
#include "remote_objects/object_descriptor.h"
#include "secrets/secret_store.h"

namespace vqx {

inline constexpr std::string_view kQueryEncodingFailed = "VQX could not prepare relay inventory";
inline constexpr std::string_view kRelayObjectInvalid = "VQX refused an invalid relay object";
inline constexpr std::string_view kCommitInventoryInvalid = "VQX relay commit inventory is invalid";
inline constexpr std::string_view kCommitEncodingFailed = "VQX could not prepare the snapshot commit";
inline constexpr std::string_view kPagedCommitInvalid = "VQX paged relay commit inventory is invalid";
inline constexpr std::string_view kPagedCommitEncodingFailed = "VQX could not prepare the paged snapshot commit";
inline constexpr std::string_view kCommitReceiptInvalid = "VQX relay returned an invalid commit receipt";
inline constexpr std::string_view kInventoryPageInvalid = "VQX paged relay inventory is invalid";
inline constexpr std::string_view kInventoryPageEncodingFailed = "VQX could not prepare a relay inventory page";
inline constexpr std::string_view kCommitIdInvalid = "VQX relay commit identifier is invalid";
inline constexpr std::string_view kStatusEncodingFailed = "VQX could not prepare the commit status request";
inline constexpr std::string_view kCommitStatusInvalid = "VQX relay returned an invalid commit status";

inline constexpr std::string_view kRelayQueryPath = "/v1/relay/query";
inline constexpr std::string_view kRelayObjectsPath = "/v1/relay/objects/";
inline constexpr std::string_view kRelayCommitsPath = "/v1/relay/commits";
inline constexpr std::string_view kRelayInventoriesPath = "/v1/relay/commit-inventories";
inline constexpr std::string_view kRelayCommitStatusPath = "/v1/relay/commit-status";

// A commit's answer: the accepted commit, or nothing when the relay answered
// 409 (it does not yet hold durable receipts for every object named), which
// is not an error: the caller waits and asks again.
using RelayCommitAnswer = std::optional<RelayCommitResponse>;

// Who asks the relay: the client, the enrolled device and its signing seed.
struct RelaySession {
  ControlClient& client;
  const AgentConfig& config;
  SecretStore& store;
};

Result<RelayQueryResponse> relay_query(const RelaySession& session, std::string_view target_device_id,
                                       std::span<const ObjectDescriptor> objects);

// `bytes` must be the encoded object the descriptor describes (length,
// SHA-256, kind and id are checked before anything is sent).
Result<void> relay_upload(const RelaySession& session, std::string_view target_device_id,
                          const ObjectDescriptor& descriptor, std::string bytes);

// `object_ids` ends with the manifest id (the root is committed last).
Result<RelayCommitAnswer> relay_commit(const RelaySession& session, std::string_view target_device_id,
                                       std::string_view manifest_id, std::string_view manifest_sha256,
                                       std::span<const std::string> object_ids);

Result<void> relay_commit_inventory_page(const RelaySession& session, const PagedCommitInventory& inventory,
                                         std::uint64_t page_index, std::span<const std::string> object_ids);

Result<RelayCommitAnswer> relay_commit_paged(const RelaySession& session, const PagedCommitInventory& inventory);

Result<RelayCommitStatus> relay_commit_status(const RelaySession& session, std::string_view commit_id);

// The POST of a serialized commit body shared by the two commit operations.
Result<RelayCommitAnswer> send_relay_commit(const RelaySession& session, std::string body);

}  // namespace vqx
