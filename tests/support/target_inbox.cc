/*
 * Decrypts what one device sent to a simulated target. The entries come from the service's admin
 * endpoint, the target's secret from a file in the service's data directory. If one entry of that
 * sender fails to parse or open, an exception ends the read, so a caller gets the whole list or
 * nothing.
 */
#include "support/target_inbox.h"

#include <stdexcept>

#include "protocol/rendezvous_ciphertext.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "text/json_value.h"

namespace vqx::test {

std::vector<std::string> target_inbox(const TestServiceProcess& service, const std::string& target,
                                      const std::string& from) {
  // The trust file lies directly in the data directory, so its parent is that directory.
  const std::filesystem::path data = service.trust_file().parent_path();
  const std::string secret = read_file(data / "targets" / target / "encryption-secret");
  // A view into `secret`, which has to stay alive through the loop.
  const std::span<const std::uint8_t> secret_bytes{reinterpret_cast<const std::uint8_t*>(secret.data()),
                                                   secret.size()};
  std::vector<std::string> out;
  for (const auto& entry : service_mailbox(service, target)) {
    if (entry.from_device_id != from) continue;
    const auto document = parse_json(entry.ciphertext);
    const auto ciphertext = document ? RendezvousCiphertext::from_json(*document) : std::nullopt;
    if (!ciphertext) throw std::runtime_error("the mailbox lists a malformed ciphertext");
    const auto plaintext = decrypt_rendezvous(secret_bytes, from, target, *ciphertext);
    if (plaintext.has_error()) throw std::runtime_error("a message to the target does not open");
    out.emplace_back(reinterpret_cast<const char*>(plaintext.value().data()), plaintext.value().size());
  }
  return out;
}

}  // namespace vqx::test
