#include "protocol/repository_key_offer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "protocol/device_credential.h"
#include "protocol_test_keys.h"
#include "support/error_printing.h"
#include "text/base64url.h"
#include "text/json_writer.h"

namespace vqx {
namespace {

constexpr UtcTime kNow{1'800'000'000, 0};
constexpr std::string_view kAgent = "dev_agent0000000000000000001";
constexpr std::string_view kTarget = "dev_target000000000000000001";
constexpr std::string_view kTenant = "ten_one";
constexpr std::string_view kRepository = "repo_one";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Seconds relative to kNow, which open() also uses as its default clock, so ages in the cases are
// exact.
std::string at(std::int64_t offset_seconds) { return format_rfc3339({kNow.seconds + offset_seconds, 0}); }

// Takes plain text for each member, so a test can write an offer with an unreadable time or a
// badly encoded secret and still get valid JSON.
std::string offer_text(std::string_view repository, std::string_view secret, std::string_view issued_at,
                       std::string_view schema = kRepositoryKeyOfferSchema) {
  JsonWriter w;
  w.begin_object()
      .member("schema", schema)
      .member("repositoryId", repository)
      .member("repositorySecret", secret)
      .member("issuedAt", issued_at)
      .end_object();
  return w.take();
}

class RepositoryKeyOfferTest : public ::testing::Test {
 protected:
  const std::vector<std::uint8_t> agent_secret_ = std::vector<std::uint8_t>(32, 0x21);
  const std::vector<std::uint8_t> repository_secret_ = std::vector<std::uint8_t>(32, 0x5a);

  // Issued a day ago and valid for another hour, with the tenant, repository and device that
  // open() and event() expect. Cases change a copy of it before it is signed.
  DeviceCredential target_credential() const {
    return DeviceCredential{std::string(kDeviceCredentialSchema), at(-86400), at(3600), std::string(kTarget),
                            std::string(kTenant), std::string(kRepository), "target", "macos", "sign", "encrypt"};
  }

  // The default puts the issue time 10 s in the past, well inside the accepted window.
  std::string good_offer(std::int64_t issued_offset = -10) const {
    return offer_text(kRepository, base64url_encode(repository_secret_), at(issued_offset));
  }

  RendezvousEvent event(std::string_view plaintext, const DeviceCredential& sender) const {
    // Derived from the same secret that open() decrypts with, so a message from event() can be
    // opened unless a test alters it.
    const auto recipient_key = x25519_public_key_text(agent_secret_).value();
    RendezvousEvent e;
    e.id = "evt_00000000000000000000000000000001";
    // The sender id stays kTarget even if the credential names another device. That mismatch is
    // what the "another device" case relies on.
    e.from_device_id = std::string(kTarget);
    e.to_device_id = std::string(kAgent);
    e.created_at = at(-10);
    e.expires_at = at(3600);
    e.ciphertext = encrypt_rendezvous(recipient_key, kTarget, kAgent, bytes_of(plaintext)).value();
    // Signs the credential as it was passed in, so a changed credential still verifies and is
    // judged by its content.
    e.sender_credential = test::envelope_for(sender.to_json());
    return e;
  }
  RendezvousEvent event(std::string_view plaintext) const { return event(plaintext, target_credential()); }

  // An error means the event was refused. Success with an empty optional means a readable message
  // that is not a key offer, so callers must check both levels.
  Result<std::optional<SecretBytes>> open(const RendezvousEvent& e, UtcTime now = kNow) const {
    const RendezvousRecipient own{kAgent, kTenant, kRepository};
    return open_repository_key_offer(e, test::service_pin(), own, agent_secret_, now);
  }

  AgentError error_of(const RendezvousEvent& e) const {
    auto result = open(e);
    EXPECT_TRUE(result.has_error());
    // An unexpected success becomes an error that no test expects, so the caller's comparison
    // fails too and error() is not called on a value.
    return result.has_error() ? result.error() : AgentError::message("accepted");
  }
};

TEST_F(RepositoryKeyOfferTest, FreshOfferOfAnAuthorizedTargetYieldsTheSecret) {
  const auto result = open(event(good_offer()));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  ASSERT_TRUE(result->has_value());
  // The secret is copied into a vector through its pointer and size so that it can be compared as
  // ordinary bytes.
  EXPECT_EQ(std::vector<std::uint8_t>((*result)->data(), (*result)->data() + (*result)->size()), repository_secret_);
}

TEST_F(RepositoryKeyOfferTest, SenderMustBeACurrentTargetOfThisTenantAndRepository) {
  // Every changed credential carries a valid signature, so what refuses it is its content. The
  // expiry itself is already too late: with at(0) the credential counts as expired, just as with
  // at(-1). All cases share one message, which does not tell the sender which condition failed.
  const std::pair<std::string, std::function<void(DeviceCredential&)>> cases[] = {
      {"foreign tenant", [](DeviceCredential& c) { c.tenant_id = "ten_other"; }},
      {"other repository", [](DeviceCredential& c) { c.repository_id = "repo_other"; }},
      {"agent role", [](DeviceCredential& c) { c.role = "agent"; }},
      {"expired", [](DeviceCredential& c) { c.expires_at = at(-1); }},
      {"expiring now", [](DeviceCredential& c) { c.expires_at = at(0); }},
      {"another device", [](DeviceCredential& c) { c.device_id = "dev_target000000000000000002"; }},
  };
  for (const auto& [name, change] : cases) {
    auto credential = target_credential();
    change(credential);
    EXPECT_EQ(error_of(event(good_offer(), credential)), AgentError::protocol(kSenderNotAuthorized)) << name;
  }
}

TEST_F(RepositoryKeyOfferTest, SenderCredentialMustVerifyAndHaveAReadableExpiry) {
  auto credential = target_credential();
  // The signature is valid and the text is a string as required; it fails when the expiry is read
  // as a time, with its own message.
  credential.expires_at = "tomorrow";
  EXPECT_EQ(error_of(event(good_offer(), credential)), AgentError::protocol(kSenderExpiryInvalid));

  auto forged = event(good_offer());
  // The added space leaves the JSON meaning the same but changes the signed bytes, while the
  // signature is still the one over the original text.
  forged.sender_credential.payload = base64url_encode(target_credential().to_json() + " ");
  EXPECT_EQ(error_of(forged), AgentError::protocol(kPayloadDidNotVerify));
}

TEST_F(RepositoryKeyOfferTest, EventMustBeAddressedToThisDevice) {
  auto e = event(good_offer());
  // Changed after encryption, so the ciphertext is still sealed for this agent and the outer
  // address is the one thing wrong.
  e.to_device_id = "dev_agent0000000000000000002";
  EXPECT_EQ(error_of(e), AgentError::protocol(kRecipientBindingInvalid));
}

TEST_F(RepositoryKeyOfferTest, OfferIsFreshFrom600SecondsAgoTo60SecondsAhead) {
  // Both limits are inclusive: an age of exactly 600 s passes and 601 s fails, while 60 s ahead
  // passes and 61 s fails. The lead allows for a sender whose clock runs fast.
  const std::pair<std::int64_t, bool> cases[] = {{-600, true}, {-601, false}, {60, true}, {61, false}, {0, true}};
  for (const auto& [offset, accepted] : cases) {
    const auto result = open(event(good_offer(offset)));
    if (accepted) {
      EXPECT_TRUE(result.has_value()) << offset;
    } else {
      // The assertion guards the error() call below, which needs a result that failed.
      ASSERT_TRUE(result.has_error()) << offset;
      EXPECT_EQ(result.error(), AgentError::protocol(kOfferExceedsAuthority)) << offset;
    }
  }
  // Sub-second precision counts: 600.5 seconds ago is too old.
  const auto late = open(event(good_offer(-600)), UtcTime{kNow.seconds, 500'000'000});
  ASSERT_TRUE(late.has_error());
  EXPECT_EQ(late.error(), AgentError::protocol(kOfferExceedsAuthority));
}

TEST_F(RepositoryKeyOfferTest, OfferForAnotherRepositoryIsRefused) {
  // The secret and the issue time are fine here, so the repository id alone causes the refusal. It
  // shares its message with an offer that is too old or too far ahead.
  EXPECT_EQ(error_of(event(offer_text("repo_other", base64url_encode(repository_secret_), at(0)))),
            AgentError::protocol(kOfferExceedsAuthority));
}

TEST_F(RepositoryKeyOfferTest, BrokenOffersHaveTheirMessages) {
  const std::string secret = base64url_encode(repository_secret_);
  // These texts are properly encrypted and come from an authorized sender, so the failure arises
  // after decryption. A JSON array is as malformed as text that is no JSON. The secret has
  // separate messages for bad encoding, here a trailing "=", and for a wrong length, here 31
  // bytes. Once the schema names an offer, a missing or an added member is an error rather than a
  // message of another type.
  const std::pair<std::string, AgentError> cases[] = {
      {"not json", AgentError::protocol(kOfferMalformed)},
      {"[1,2]", AgentError::protocol(kOfferMalformed)},
      {offer_text(kRepository, secret, "yesterday"), AgentError::protocol(kOfferIssueTimeInvalid)},
      {offer_text(kRepository, secret + "=", at(0)), AgentError::protocol(kRepositoryKeyMalformed)},
      {offer_text(kRepository, base64url_encode(std::vector<std::uint8_t>(31, 1)), at(0)),
       AgentError::protocol(kRepositoryKeyLength)},
      {R"({"schema":"vqx.repository-key-offer.v1","repositoryId":"repo_one"})", AgentError::protocol(kOfferMalformed)},
      {offer_text(kRepository, secret, at(0)).insert(1, R"("note":"x",)"), AgentError::protocol(kOfferMalformed)},
  };
  for (const auto& [plaintext, error] : cases) EXPECT_EQ(error_of(event(plaintext)), error) << plaintext;
}

TEST_F(RepositoryKeyOfferTest, OtherMessagesOfAnAuthorizedTargetAreNotOffers) {
  // Another schema, or none at all, makes the object some other message. That is a success without
  // a secret, so a caller can pass the event on to other handlers.
  for (const std::string plaintext : {R"({"schema":"vqx.fleet-command.v1","commandId":"cmd_1"})",
                                      R"({"schema":"vqx.agent-managed-policy.v1"})", R"({"commandId":"cmd_1"})"}) {
    const auto result = open(event(plaintext));
    ASSERT_TRUE(result.has_value()) << plaintext;
    EXPECT_FALSE(result->has_value()) << plaintext;
  }
}

TEST_F(RepositoryKeyOfferTest, TamperedCiphertextFailsAuthentication) {
  auto e = event(good_offer());
  auto sealed = *base64url_decode(e.ciphertext.ciphertext);
  // Flips one bit of a byte near the start and encodes the result again, so the text still decodes
  // and authentication is what catches the change.
  sealed[3] ^= 0x10;
  e.ciphertext.ciphertext = base64url_encode(sealed);
  EXPECT_EQ(error_of(e), AgentError::crypto(kRendezvousAuthenticationFailed));
}

TEST(RepositoryKeyOfferRecord, WritesItsMembersInDeclaredOrder) {
  RepositoryKeyOffer offer;
  offer.schema = "s";
  offer.repository_id = "r";
  // The member holds the text that goes into the JSON: "k" appears unchanged in the output, so
  // encoding to base64url has to happen before it is set.
  offer.repository_secret = SecretBytes::copy_of(std::string_view("k"));
  offer.issued_at = "t";
  EXPECT_EQ(offer.to_json().view(), R"({"schema":"s","repositoryId":"r","repositorySecret":"k","issuedAt":"t"})");
}

}  // namespace
}  // namespace vqx
