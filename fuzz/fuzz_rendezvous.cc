// Rendezvous messages: the fuzzed bytes either as the JSON of a ciphertext
// opened with the fixed receiver secret (so the construction's own checks
// see hostile metadata), or as a plaintext encrypted to that receiver and
// then opened and decoded as a key offer and as a fleet command, which plain
// byte flips on ciphertext never reach past the authentication tag.
#include <cstdint>

#include "fuzz_support.h"
#include "protocol/fleet_command.h"
#include "protocol/rendezvous_ciphertext.h"
#include "protocol/repository_key_offer.h"
#include "text/json_value.h"
#include "text/secret_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqx;
  constexpr std::string_view kSender = "dev_sender_0123456789abcdef";
  constexpr std::string_view kReceiver = "dev_receiver_0123456789abcd";
  const auto [selector, text] = fuzz::select(data, size);
  if (selector % 2 == 0) {
    const auto document = parse_json(text);
    const auto message = document ? RendezvousCiphertext::from_json(*document) : std::nullopt;
    if (message) (void)decrypt_rendezvous(fuzz::receiver_secret(), kSender, kReceiver, *message);
    return 0;
  }
  static const std::string receiver_public = [] {
    auto text = x25519_public_key_text(fuzz::receiver_secret());
    if (text.has_error()) fuzz::invariant_failed();
    return std::move(text).value();
  }();
  auto sealed = encrypt_rendezvous(receiver_public, kSender, kReceiver, fuzz::bytes_of(text));
  if (sealed.has_error()) {
    fuzz::require(text.size() > kRendezvousPlaintextMax || text.empty());
    return 0;
  }
  auto opened = decrypt_rendezvous(fuzz::receiver_secret(), kSender, kReceiver, sealed.value());
  fuzz::require(opened.has_value());
  fuzz::require(opened->size() == text.size() && std::equal(text.begin(), text.end(), opened->span().begin(),
                                                             [](char a, std::uint8_t b) {
                                                               return static_cast<std::uint8_t>(a) == b;
                                                             }));
  const auto document = parse_secret_json(opened->span());
  if (!document) return 0;
  (void)RepositoryKeyOffer::from_json(*document);
  (void)FleetCommand::from_json(*document);
  return 0;
}
