/*
 * Checks how evaluate_target_peer turns a signed device credential and an optional presence into a
 * target or an error. The tests start from a credential and a presence that pass, change one thing
 * and run them through evaluate, which wraps the credential in an envelope and supplies a fixed
 * tenant, repository, policy and clock. A credential or version that does not fit gives an error,
 * while a stale, incomplete or absent presence still gives a target, one that is not ready. The
 * last test covers the strict reading of the peers response.
 */
#include "protocol/target_peer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "protocol/rendezvous_ciphertext.h"
#include "protocol_test_keys.h"
#include "support/error_printing.h"
#include "text/base64url.h"

namespace vqx {
namespace {

constexpr UtcTime kNow{1'800'000'000, 0};
constexpr std::string_view kTenant = "ten_one";
constexpr std::string_view kRepository = "repo_one";

// Times are offsets in seconds from kNow, negative for the past, so results do not depend on when
// the tests run.
std::string at(std::int64_t offset_seconds) { return format_rfc3339({kNow.seconds + offset_seconds, 0}); }

// Fixed seeds make two calls return equal credentials, which lets a test compare the evaluated one
// with a fresh copy. The two times lie a day before kNow and an hour after it.
DeviceCredential target_credential() {
  const auto signing = *Ed25519SigningKey::from_seed(std::vector<std::uint8_t>(32, 3));
  return DeviceCredential{std::string(kDeviceCredentialSchema),
                          at(-86400),
                          at(3600),
                          "dev_target000000000000000001",
                          std::string(kTenant),
                          std::string(kRepository),
                          "target",
                          "macos",
                          base64url_encode(signing.public_key()),
                          x25519_public_key_text(std::vector<std::uint8_t>(32, 4)).value()};
}

// The version travels as the last capability, and evaluation reports the text after its prefix.
// The two times put kNow inside a 120 second span, 5 seconds after its start.
Presence ready_presence(std::string version = "vqx-target-version-0.4.12") {
  return Presence{"dev_target000000000000000001",
                  {"rendezvous-v1", "relay-receive-v1", "atomic-commit-v1", "repository-key-provision-v1",
                   "paged-commit-inventory-v1", "segmented-manifest-v1", std::move(version)},
                  {},
                  at(-5),
                  at(115)};
}

CompatibilityPayload policy() {
  CompatibilityPayload p;
  p.products.target = ProductCompatibility{"0.4.0", "0.4.12"};
  return p;
}

// Leaving out with_policy applies policy(); passing std::nullopt evaluates with no policy at all.
Result<TargetPeer> evaluate(const DeviceCredential& credential, std::optional<Presence> presence,
                            const std::optional<CompatibilityPayload>& with_policy = policy()) {
  const Peer peer{test::envelope_for(credential.to_json()), std::move(presence)};
  return evaluate_target_peer(peer, test::service_pin(), kTenant, kRepository, with_policy, kNow);
}

TEST(TargetPeer, PresentTargetWithTheRelayCapabilitiesIsReady) {
  const auto target = evaluate(target_credential(), ready_presence());
  ASSERT_TRUE(target.has_value()) << target.error().display();
  EXPECT_TRUE(target->ready);
  EXPECT_EQ(target->version, "0.4.12");
  EXPECT_TRUE(target->supports_paged_inventory);
  EXPECT_TRUE(target->supports_segmented_manifest);
  EXPECT_EQ(target->credential, target_credential());
}

TEST(TargetPeer, ExpiredPresenceIsListedButNotReadyAndKeepsItsCapabilities) {
  auto presence = ready_presence();
  // One second in the past is enough to lose readiness, but the capabilities are still read from
  // the stale presence.
  presence.expires_at = at(-1);
  const auto target = evaluate(target_credential(), presence);
  ASSERT_TRUE(target.has_value());
  EXPECT_FALSE(target->ready);
  EXPECT_TRUE(target->supports_paged_inventory);
  EXPECT_TRUE(target->supports_segmented_manifest);
}

TEST(TargetPeer, ReadinessNeedsEveryRelayCapabilityAndAPresence) {
  auto presence = ready_presence();
  // Erasing by position relies on the order in ready_presence, where relay-receive-v1 is second.
  presence.capabilities.erase(presence.capabilities.begin() + 1);  // relay-receive-v1
  const auto without_relay = evaluate(target_credential(), presence);
  ASSERT_TRUE(without_relay.has_value());
  EXPECT_FALSE(without_relay->ready);
  const auto silent = evaluate(target_credential(), std::nullopt);
  ASSERT_TRUE(silent.has_value());
  EXPECT_FALSE(silent->ready);
  EXPECT_FALSE(silent->version.has_value());
  EXPECT_FALSE(silent->supports_paged_inventory);
}

TEST(TargetPeer, CredentialBeyondTheRepositoryAuthorityIsRefused) {
  // Each change leaves the credential well formed and signed in its envelope, so the refusal comes
  // from what it claims. The expired case uses at(0), equal to kNow, which fixes the expiry as
  // exclusive: a credential is already refused in the second it names.
  const std::pair<std::string, std::function<void(DeviceCredential&)>> cases[] = {
      {"agent role", [](DeviceCredential& c) { c.role = "agent"; }},
      {"foreign tenant", [](DeviceCredential& c) { c.tenant_id = "ten_two"; }},
      {"other repository", [](DeviceCredential& c) { c.repository_id = "repo_two"; }},
      {"expired", [](DeviceCredential& c) { c.expires_at = at(0); }},
      {"schema", [](DeviceCredential& c) { c.schema = "vqx.device-credential.v2"; }},
  };
  for (const auto& [name, change] : cases) {
    auto credential = target_credential();
    change(credential);
    const auto result = evaluate(credential, ready_presence());
    ASSERT_TRUE(result.has_error()) << name;
    EXPECT_EQ(result.error(), AgentError::protocol(kPeerExceedsAuthority)) << name;
  }
}

TEST(TargetPeer, KeysAndExpiryMustDecode) {
  // These credentials are evaluated without a presence, so the error can come from nothing but the
  // credential.
  auto unreadable = target_credential();
  unreadable.expires_at = "soon";
  EXPECT_EQ(evaluate(unreadable, std::nullopt).error(), AgentError::protocol(kPeerExpiryInvalid));
  auto short_encryption = target_credential();
  // The text is valid base64url but decodes to 31 bytes, one short of a key.
  short_encryption.encryption_public_key = base64url_encode(std::vector<std::uint8_t>(31, 1));
  EXPECT_EQ(evaluate(short_encryption, std::nullopt).error(), AgentError::protocol(kEncryptionKeyLength));
  auto bad_signing = target_credential();
  // "AA" decodes to a single byte, so this reaches the length check too.
  bad_signing.signing_public_key = "AA";
  EXPECT_EQ(evaluate(bad_signing, std::nullopt).error(), AgentError::protocol(kPublicKeyLength));
}

TEST(TargetPeer, TargetVersionIsCheckedOnlyAgainstAPublishedPolicy) {
  // The prefix with nothing after it yields an empty version, which differs from having no
  // version. A policy refuses it; without a policy it is passed on as "".
  const auto empty_version = ready_presence("vqx-target-version-");
  EXPECT_EQ(evaluate(target_credential(), empty_version).error(), AgentError::protocol(kTargetVersionIncompatible));
  const auto legacy = evaluate(target_credential(), empty_version, std::nullopt);
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(legacy->version, "");
  EXPECT_EQ(evaluate(target_credential(), ready_presence("vqx-target-version-0.5.0")).error(),
            AgentError::protocol(kTargetVersionIncompatible));
  // The pre-release 0.4.0-rc.1 is accepted although semantic versioning sorts it before 0.4.0, the
  // lower version in the policy.
  EXPECT_TRUE(evaluate(target_credential(), ready_presence("vqx-target-version-0.4.0-rc.1")).has_value());
}

TEST(PeersResponse, NullPresenceAndStrictMembers) {
  const std::string envelope = test::envelope_for("{}").to_json();
  // The envelope holds just "{}", so this success also shows that reading the response does not
  // look inside the credential.
  const auto parsed = PeersResponse::from_json(*parse_json(R"({"peers":[{"credential":)" + envelope +
                                                           R"(,"presence":null}]})"));
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->peers.size(), 1u);
  EXPECT_FALSE(parsed->peers[0].presence.has_value());
  // Here the presence member is missing rather than null, and that is refused: a peer without a
  // presence has to say so.
  EXPECT_FALSE(PeersResponse::from_json(*parse_json(R"({"peers":[{"credential":)" + envelope + "}]}")));
  EXPECT_FALSE(PeersResponse::from_json(*parse_json(R"({"peers":[],"more":true})")));
}

}  // namespace
}  // namespace vqx
