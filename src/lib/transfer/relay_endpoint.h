// RelayEndpoint: the relay operations one transfer uses, bound to the asking
// device. ServiceRelay sends them through the service client; the engine's
// tests put an in-memory relay in its place.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "protocol/relay_records.h"
#include "remote_objects/object_descriptor.h"
#include "transfer/relay_client.h"

namespace vqx {

// The engine wraps each of these calls in the retry policy, so an implementation must expect the
// same call again with the same arguments after a retryable error. Waiting and giving up stay with
// the caller.
class RelayEndpoint {
 public:
  virtual ~RelayEndpoint() = default;

  virtual Result<RelayQueryResponse> query(std::string_view target_device_id,
                                           std::span<const ObjectDescriptor> objects) = 0;
  // `bytes` stays with the caller, which hands in the same string again on a retry.
  virtual Result<void> upload(std::string_view target_device_id, const ObjectDescriptor& descriptor,
                              const std::string& bytes) = 0;
  // An empty answer is a success that means "not yet", so callers must test the optional as well
  // as the Result.
  virtual Result<RelayCommitAnswer> commit(std::string_view target_device_id, std::string_view manifest_id,
                                           std::string_view manifest_sha256,
                                           std::span<const std::string> object_ids) = 0;
  // Pages count from 0, and the engine sends them all under one inventory before it calls
  // commit_paged with that inventory.
  virtual Result<void> commit_inventory_page(const PagedCommitInventory& inventory, std::uint64_t page_index,
                                             std::span<const std::string> object_ids) = 0;
  virtual Result<RelayCommitAnswer> commit_paged(const PagedCommitInventory& inventory) = 0;
  virtual Result<RelayCommitStatus> commit_status(std::string_view commit_id) = 0;
};

class ServiceRelay final : public RelayEndpoint {
 public:
  // The session is copied but holds references, so the client, config and secret store must
  // outlive this object.
  explicit ServiceRelay(RelaySession session) : session_(session) {}

  Result<RelayQueryResponse> query(std::string_view target_device_id,
                                   std::span<const ObjectDescriptor> objects) override {
    return relay_query(session_, target_device_id, objects);
  }
  Result<void> upload(std::string_view target_device_id, const ObjectDescriptor& descriptor,
                      const std::string& bytes) override {
    // relay_upload takes its bytes by value, so each attempt sends a fresh copy of the encoded
    // object and the caller's string survives for the next one.
    return relay_upload(session_, target_device_id, descriptor, bytes);
  }
  Result<RelayCommitAnswer> commit(std::string_view target_device_id, std::string_view manifest_id,
                                   std::string_view manifest_sha256, std::span<const std::string> object_ids) override {
    return relay_commit(session_, target_device_id, manifest_id, manifest_sha256, object_ids);
  }
  Result<void> commit_inventory_page(const PagedCommitInventory& inventory, std::uint64_t page_index,
                                     std::span<const std::string> object_ids) override {
    return relay_commit_inventory_page(session_, inventory, page_index, object_ids);
  }
  Result<RelayCommitAnswer> commit_paged(const PagedCommitInventory& inventory) override {
    return relay_commit_paged(session_, inventory);
  }
  Result<RelayCommitStatus> commit_status(std::string_view commit_id) override {
    return relay_commit_status(session_, commit_id);
  }

 private:
  RelaySession session_;
};

}  // namespace vqx
