// The relay's wire records: the identifier tests, the answers the relay gives
// (query, commit, commit status), the description of a paged commit, and the
// request bodies, written compactly with their keys in ascending byte order.
// The request decoders serve whatever stands in for the relay (the test
// service); the agent only writes requests and reads answers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "remote_objects/content_id.h"
#include "remote_objects/object_descriptor.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::size_t kRelayIdsPerRequest = 4096;
inline constexpr std::uint64_t kPagedObjectCountMin = 4096;
inline constexpr std::uint64_t kPagedObjectCountMax = 999'999;
inline constexpr std::uint64_t kInventoryPagesMax = 256;
inline constexpr std::size_t kCommitIdMaxBytes = 128;
inline constexpr std::size_t kHeartbeatMaxBytes = 64;

inline constexpr std::string_view kCommitCommitted = "committed";
inline constexpr std::string_view kCommitPending = "pending";
inline constexpr std::string_view kCommitVerified = "verified";
inline constexpr std::string_view kCommitRejected = "rejected";

// is_content_id (content_id.h) tests content ids and SHA-256 texts alike:
// exactly 64 hexadecimal digits of either case.
// "inv_" followed by exactly 32 hexadecimal digits of either case.
bool is_inventory_id(std::string_view text);

// Answer of a query. Every list is optional on the wire (empty when absent).
struct RelayQueryResponse {
  std::vector<std::string> received;  // durably received by the target
  std::vector<std::string> queued;    // held by the relay, not yet confirmed
  std::vector<std::string> missing;   // to be uploaded

  // Unknown members are ignored; a listed member of another type is refused.
  static std::optional<RelayQueryResponse> from_json(const JsonValue& document);
  std::string to_json() const;

  friend bool operator==(const RelayQueryResponse&, const RelayQueryResponse&) = default;
};

// Answer of an accepted commit.
struct RelayCommitResponse {
  std::string commit_id;
  std::string status;  // "committed" or "pending"

  static std::optional<RelayCommitResponse> from_json(const JsonValue& document);
  std::string to_json() const;

  friend bool operator==(const RelayCommitResponse&, const RelayCommitResponse&) = default;
};

// Answer of a commit-status request. Optional texts are empty when absent.
struct RelayCommitStatus {
  std::string commit_id;
  std::string status;  // "committed", "pending", "verified" or "rejected"
  std::string committed_at;
  std::string verification_payload;    // the target's signed evidence (base64url)
  std::string verification_signature;  // Ed25519 over the evidence bytes (base64url)
  std::string verification_heartbeat_at;

  static std::optional<RelayCommitStatus> from_json(const JsonValue& document);
  // Empty optional texts are left out.
  std::string to_json() const;

  friend bool operator==(const RelayCommitStatus&, const RelayCommitStatus&) = default;
};

// A commit too large for one request: its ids travel first as inventory
// pages, then the commit names the inventory.
struct PagedCommitInventory {
  std::string inventory_id;
  std::string target_device_id;
  std::string manifest_id;
  std::string manifest_sha256;
  std::string object_ids_sha256;   // over the whole id list, root excluded
  std::uint64_t object_count = 0;  // ids in the list, root excluded
  std::uint64_t inventory_pages = 0;

  // The identifier tests and the count and page ranges.
  bool valid() const;

  friend bool operator==(const PagedCommitInventory&, const PagedCommitInventory&) = default;
};

// Request bodies. Each is nullopt when a text in it is not valid UTF-8 (the
// caller's Encoding error); otherwise compact JSON, keys in ascending order.
std::optional<std::string> relay_query_body(std::string_view target_device_id,
                                            std::span<const ObjectDescriptor> objects);
std::optional<std::string> relay_commit_body(std::string_view target_device_id, std::string_view manifest_id,
                                             std::string_view manifest_sha256, std::span<const std::string> object_ids);
std::optional<std::string> relay_commit_paged_body(const PagedCommitInventory& inventory);
std::optional<std::string> relay_inventory_page_body(const PagedCommitInventory& inventory, std::uint64_t page_index,
                                                     std::span<const std::string> object_ids);
std::optional<std::string> relay_commit_status_body(std::string_view commit_id);

// Decoded request bodies, as the relay reads them (strict: every member
// required, no unknown member).
struct RelayQueryRequest {
  std::string target_device_id;
  std::vector<ObjectDescriptor> objects;

  static std::optional<RelayQueryRequest> from_json(const JsonValue& document);
};

// A single commit ("objectIds") or a paged one ("inventoryId" and the rest).
struct RelayCommitRequest {
  std::string target_device_id;
  std::string manifest_id;
  std::string manifest_sha256;
  std::vector<std::string> object_ids;            // single commit
  std::optional<PagedCommitInventory> inventory;  // paged commit

  static std::optional<RelayCommitRequest> from_json(const JsonValue& document);
};

struct RelayInventoryPageRequest {
  PagedCommitInventory inventory;  // inventory_pages from "totalPages"
  std::uint64_t page_index = 0;
  std::vector<std::string> object_ids;

  static std::optional<RelayInventoryPageRequest> from_json(const JsonValue& document);
};

struct RelayCommitStatusRequest {
  std::string commit_id;

  static std::optional<RelayCommitStatusRequest> from_json(const JsonValue& document);
};

}  // namespace vqx
