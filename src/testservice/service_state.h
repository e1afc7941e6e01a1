// ServiceState: everything the test service remembers besides its identity,
// in one SQLite database in its data directory ("service.db"): the tenant and
// repository it serves, invitations, devices, spent request nonces, rendezvous
// mailboxes and announced presences. `serve`, `invite` and `add-target` may
// run at the same time on one directory; each change is one transaction, so a
// running service sees the others' work at once.
//
// A database failure throws std::runtime_error: routes answer 500 and the
// command-line entry points report it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/presence.h"

struct sqlite3;

namespace vqx::testservice {

struct DeviceRecord {
  std::string id;
  std::string tenant_id;
  std::string repository_id;
  std::string role;
  std::string platform;
  std::string signing_public_key;
  std::string encryption_public_key;
  std::string created_at;            // RFC 3339
  std::string credential_issued_at;  // RFC 3339
  std::string credential_expires_at;
  bool simulated = false;  // a target this service plays itself (keys in targets/<id>/)
};

struct EventRecord {
  std::string id;
  std::string kind;  // "key-offer" (a simulated target's offer) or "message"
  std::string from_device_id;
  std::string to_device_id;
  std::int64_t created_seconds = 0;
  std::string created_at;  // RFC 3339
  std::string expires_at;
  std::string ciphertext_json;  // the RendezvousCiphertext exactly as it will be served
  bool acknowledged = false;
};

enum class EnrollOutcome { Enrolled, UnknownInvitation, UsedInvitation, WrongRole, KeyInUse };

class ServiceState {
 public:
  // Opens (creating it and the directory when missing) the database of `data_directory`.
  static std::unique_ptr<ServiceState> open(const std::filesystem::path& data_directory);
  ~ServiceState();
  ServiceState(const ServiceState&) = delete;
  ServiceState& operator=(const ServiceState&) = delete;

  const std::filesystem::path& data_directory() const { return data_directory_; }
  const std::string& tenant_id() const { return tenant_id_; }
  const std::string& repository_id() const { return repository_id_; }

  // A fresh one-time invitation for devices of `role`.
  std::string create_invitation(std::string_view role);
  // Spends the invitation and registers the device in one transaction.
  EnrollOutcome enroll(std::string_view invitation, const DeviceRecord& device);

  // Adds or replaces a device.
  void put_device(const DeviceRecord& device);
  std::optional<DeviceRecord> device(std::string_view id);
  // Devices of one tenant and repository, in the order they joined.
  std::vector<DeviceRecord> devices(std::string_view tenant_id, std::string_view repository_id);

  // Records a nonce of a verified request; false when the device used it before.
  bool spend_nonce(std::string_view device_id, std::string_view nonce, std::int64_t keep_until, std::int64_t now);

  // Queues an event (its id is chosen here and returned).
  std::string enqueue(EventRecord event);
  // Unacknowledged events for a device, oldest first.
  std::vector<EventRecord> pending_events(std::string_view to_device_id, std::size_t limit);
  // Every event for a device, acknowledged or not, oldest first.
  std::vector<EventRecord> all_events(std::string_view to_device_id);
  // Marks the events acknowledged; false (and nothing changed) when any id is
  // unknown or addressed to another device. Acknowledging twice is fine.
  bool acknowledge(std::string_view to_device_id, const std::vector<std::string>& event_ids);

  struct KeyOfferState {
    bool acknowledged = false;                       // the agent took one of this target's offers
    std::optional<std::int64_t> newest_pending_seconds;  // creation of the newest offer still queued
  };
  KeyOfferState key_offer_state(std::string_view target_id, std::string_view agent_id);

  void put_presence(const Presence& presence);
  std::optional<Presence> presence(std::string_view device_id);

 private:
  explicit ServiceState(std::filesystem::path data_directory);
  void initialize();

  std::filesystem::path data_directory_;
  std::string tenant_id_;
  std::string repository_id_;
  std::mutex mutex_;  // one transaction at a time on the shared connection
  sqlite3* db_ = nullptr;
};

// "<prefix>" followed by 32 random lower-case hexadecimal digits.
std::string random_identifier(std::string_view prefix);

}  // namespace vqx::testservice
