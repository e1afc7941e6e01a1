/*
 * Plays target devices inside the test service: creates their keys and device records, queues
 * encrypted messages from them and builds the presence they announce. add_simulated_target writes
 * three secrets to private files before it registers the device, and offer_repository_key reads
 * them back through load_target_keys whenever an offer is made. Key offers and free messages take
 * the same way out: encrypt_rendezvous, then event_to, then the state's queue. Fault switches are
 * read afresh on each call, so they shape the offer or presence being built and leave the stored
 * keys alone.
 */
#include "testservice/simulated_target.h"

#include <array>
#include <stdexcept>

#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "os/clock.h"
#include "os/fd_io.h"
#include "os/file_layer.h"
#include "os/private_file.h"
#include "os/utc_time.h"
#include "protocol/rendezvous_ciphertext.h"
#include "protocol/repository_key_offer.h"
#include "testservice/credentials.h"
#include "text/base64url.h"

namespace vqx::testservice {
namespace {

constexpr const char* kTargetsFolder = "targets";
constexpr const char* kSigningSeedFile = "signing-seed";
constexpr const char* kEncryptionSecretFile = "encryption-secret";
constexpr const char* kRepositorySecretFile = "repository-secret";
constexpr std::size_t kSecretSize = 32;
// Shifts applied to an offer's issued_at under the "stale" and "future" faults; the event's own
// times stay real.
constexpr std::int64_t kStaleOfferAgeSeconds = 700;
constexpr std::int64_t kFutureOfferLeadSeconds = 120;

SecretBytes random_secret() {
  SecretBytes secret(kSecretSize);
  if (!fill_secure_random(secret.span())) throw std::runtime_error("no secure randomness");
  return secret;
}

void write_secret(const std::filesystem::path& path, const SecretBytes& secret) {
  auto fd = create_exclusive(path, 0600);
  if (fd.has_error()) throw std::runtime_error("cannot create " + path.string());
  if (write_all(fd->get(), secret.span()).has_error() || sync_and_close(*fd).has_error()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::optional<SecretBytes> read_secret(const std::filesystem::path& path) {
  const auto fd = open_for_reading(path, FinalLink::Refuse);
  if (fd.has_error()) return std::nullopt;
  // One spare byte exposes a file that is too long: 33 bytes fill the buffer and are refused, as
  // are 31, so only exactly 32 pass. The spare is cut off before returning.
  SecretBytes secret(kSecretSize + 1);
  const auto used = read_full(fd->get(), secret.span());
  if (used.has_error() || *used != kSecretSize) return std::nullopt;
  secret.truncate(kSecretSize);
  return secret;
}

std::string text_at(std::int64_t seconds) { return format_rfc3339({seconds, 0}); }

EventRecord event_to(const DeviceRecord& from, const DeviceRecord& to, std::string kind,
                     const RendezvousCiphertext& ciphertext) {
  // A single clock reading serves both times, so expiry falls exactly 86400 seconds after
  // creation. The id stays empty because enqueue chooses it.
  const std::int64_t now = system_clock().wall_now().seconds;
  EventRecord event;
  event.kind = std::move(kind);
  event.from_device_id = from.id;
  event.to_device_id = to.id;
  event.created_seconds = now;
  event.created_at = text_at(now);
  event.expires_at = text_at(now + kEventLifetimeSeconds);
  event.ciphertext_json = ciphertext.to_json();
  return event;
}

// Flips one bit of the sealed bytes: the tag no longer matches.
void tamper(RendezvousCiphertext& ciphertext) {
  // The flip is made on decoded bytes and encoded again, so the text remains valid base64url of
  // the same length and only decryption can notice. Text that doesn't decode, or decodes to
  // nothing, is left as it was.
  auto sealed = base64url_decode(ciphertext.ciphertext);
  if (!sealed || sealed->empty()) return;
  (*sealed)[0] ^= 0x01;
  ciphertext.ciphertext = base64url_encode(*sealed);
}

}  // namespace

std::string add_simulated_target(ServiceState& state, const FaultSwitches& faults) {
  TargetKeys keys{random_secret(), random_secret(), random_secret()};
  const auto signing = Ed25519SigningKey::from_seed(keys.signing_seed.span());
  const auto encryption_public = x25519_public_key_text(keys.encryption_secret.span());
  if (!signing || encryption_public.has_error()) throw std::runtime_error("target keys could not be made");
  DeviceRecord target = new_device_record(state, kRoleTarget, "macos", base64url_encode(signing->public_key()),
                                          encryption_public.value());
  // Must be set before put_device stores the record: refresh_key_offers passes over devices
  // without this mark.
  target.simulated = true;

  // The keys are in place before the device exists, so nobody sees a target without them.
  const auto folder = state.data_directory() / kTargetsFolder / target.id;
  if (create_private_directory(state.data_directory() / kTargetsFolder).has_error() ||
      create_private_directory(folder).has_error()) {
    throw std::runtime_error("cannot create " + folder.string());
  }
  write_secret(folder / kSigningSeedFile, keys.signing_seed);
  write_secret(folder / kEncryptionSecretFile, keys.encryption_secret);
  write_secret(folder / kRepositorySecretFile, keys.repository_secret);
  state.put_device(target);

  // The list also holds the new target itself, which the role test skips. An exception here leaves
  // the target registered with its keys, and refresh_key_offers can still make the offer later.
  for (const auto& device : state.devices(target.tenant_id, target.repository_id)) {
    if (device.role == kRoleAgent) (void)offer_repository_key(state, faults, target, device);
  }
  return target.id;
}

std::optional<TargetKeys> load_target_keys(const std::filesystem::path& data_directory, std::string_view device_id) {
  const auto folder = data_directory / kTargetsFolder / std::string(device_id);
  auto signing = read_secret(folder / kSigningSeedFile);
  auto encryption = read_secret(folder / kEncryptionSecretFile);
  auto repository = read_secret(folder / kRepositorySecretFile);
  // All three secrets or nothing: one missing or wrongly sized file makes the whole set
  // unavailable.
  if (!signing || !encryption || !repository) return std::nullopt;
  return TargetKeys{std::move(*signing), std::move(*encryption), std::move(*repository)};
}

std::optional<std::string> offer_repository_key(ServiceState& state, const FaultSwitches& faults,
                                                const DeviceRecord& target, const DeviceRecord& agent) {
  // An unset switch equals none of the names compared below, so the result is a genuine offer.
  const auto shape = faults.get("key-offer");
  if (shape == "none") return std::nullopt;
  auto keys = load_target_keys(state.data_directory(), target.id);
  if (!keys) throw std::runtime_error("the keys of target " + target.id + " are missing");

  // The replacement secret goes only into this offer; the target's stored file keeps the real one.
  const SecretBytes secret = shape == "other-secret" ? random_secret() : std::move(keys->repository_secret);
  std::int64_t issued = system_clock().wall_now().seconds;
  // With the clock at 10000, "stale" gives 9300 and "future" gives 10120. event_to reads the clock
  // itself, so the repeat period in refresh_key_offers still counts from the real queueing time.
  if (shape == "stale") issued -= kStaleOfferAgeSeconds;
  if (shape == "future") issued += kFutureOfferLeadSeconds;
  RepositoryKeyOffer offer;
  offer.schema = std::string(kRepositoryKeyOfferSchema);
  // The foreign id sits inside the encrypted offer, so it comes to light only after decryption has
  // succeeded.
  offer.repository_id = shape == "other-repository" ? random_identifier("repo_") : agent.repository_id;
  offer.repository_secret = base64url_encode_secret(secret.span());
  offer.issued_at = text_at(issued);
  const SecretBytes plaintext = offer.to_json();

  auto ciphertext = encrypt_rendezvous(agent.encryption_public_key, target.id, agent.id, plaintext.span());
  if (ciphertext.has_error()) throw std::runtime_error("the key offer could not be encrypted");
  if (shape == "tampered") tamper(ciphertext.value());
  return state.enqueue(event_to(target, agent, "key-offer", ciphertext.value()));
}

void refresh_key_offers(ServiceState& state, const FaultSwitches& faults, const DeviceRecord& agent) {
  const std::int64_t now = system_clock().wall_now().seconds;
  for (const auto& target : state.devices(agent.tenant_id, agent.repository_id)) {
    // Other devices have no key files written here, and offer_repository_key throws when keys
    // can't be loaded.
    if (!target.simulated || target.role != kRoleTarget) continue;
    const auto offers = state.key_offer_state(target.id, agent.id);
    // One acknowledged offer ends the repeats for this pair, whatever else is queued.
    if (offers.acknowledged) continue;
    // An offer queued 299 seconds ago holds back a new one; at 300 it no longer does. With none
    // pending, a new offer is made at once.
    if (offers.newest_pending_seconds && now - *offers.newest_pending_seconds < kKeyOfferRepeatSeconds) continue;
    (void)offer_repository_key(state, faults, target, agent);
  }
}

std::optional<Presence> simulated_presence(const DeviceRecord& target, const FaultSwitches& faults) {
  const auto shape = faults.get("target-presence");
  if (shape == "absent") return std::nullopt;
  const std::int64_t now = system_clock().wall_now().seconds;
  Presence presence;
  presence.device_id = target.id;
  presence.capabilities = {"rendezvous-v1", "atomic-commit-v1", "repository-key-provision-v1",
                           "paged-commit-inventory-v1", "segmented-manifest-v1"};
  // Inserted second, right after "rendezvous-v1"; the list above is never empty, so begin() + 1 is
  // valid. "not-ready" differs from a normal presence only in lacking this entry.
  if (shape != "not-ready") presence.capabilities.insert(presence.capabilities.begin() + 1, "relay-receive-v1");
  presence.capabilities.push_back("vqx-target-version-" +
                                  faults.get("target-version").value_or(std::string(kSimulatedTargetVersion)));
  presence.updated_at = text_at(now);
  // "expired" puts the end one second before updated_at, so the presence is already over when
  // announced.
  presence.expires_at = text_at(shape == "expired" ? now - 1 : now + kPresenceLifetimeSeconds);
  return presence;
}

std::string send_target_message(ServiceState& state, const DeviceRecord& target, const DeviceRecord& recipient,
                                std::span<const std::uint8_t> plaintext) {
  // Sender id comes before recipient id, as in offer_repository_key. No fault switch applies here,
  // and the plaintext is encrypted as given.
  auto ciphertext = encrypt_rendezvous(recipient.encryption_public_key, target.id, recipient.id, plaintext);
  if (ciphertext.has_error()) throw std::runtime_error("the message could not be encrypted");
  return state.enqueue(event_to(target, recipient, "message", ciphertext.value()));
}

}  // namespace vqx::testservice
