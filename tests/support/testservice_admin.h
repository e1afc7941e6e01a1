// The test service's admin endpoint, for tests that link the service client:
// replace its fault switches and register device keys while it runs. The
// caller must already trust the service's CA (SSL_CERT_FILE).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/testservice_process.h"

namespace vqx::test {

// Replaces every fault switch; an empty map restores normal behaviour. Throws on failure.
void set_service_faults(const TestServiceProcess& service, const std::map<std::string, std::string>& faults);
// Registers a device's Ed25519 public key (base64url). Throws on failure.
void register_service_device(const TestServiceProcess& service, const std::string& device_id,
                             const std::string& public_key);

// A new one-time invitation from the running service.
std::string issue_service_invitation(const TestServiceProcess& service);
// Has simulated target `target` offer its key to `agent` now; the event id, or
// nothing when the "key-offer" fault says "none".
std::optional<std::string> offer_target_key(const TestServiceProcess& service, const std::string& target,
                                            const std::string& agent);
// Has simulated target `target` send `plaintext` to `to`; the event id.
std::string send_target_message(const TestServiceProcess& service, const std::string& target, const std::string& to,
                                const std::string& plaintext);

struct MailboxEntry {
  std::string id;
  std::string kind;
  std::string from_device_id;
  bool acknowledged = false;
  std::string ciphertext;  // the RendezvousCiphertext as JSON text
};
// Every event ever queued for `device`, oldest first.
std::vector<MailboxEntry> service_mailbox(const TestServiceProcess& service, const std::string& device);

// Runs `vqx-testservice <command> --data DIR` (invite, add-target) and returns
// its one output line without the line feed. Throws when it fails.
std::string run_service_command(const std::string& command, const std::filesystem::path& data);

}  // namespace vqx::test
