// Enrollment against a running vqx-testservice: the identity made here, the
// credential checked to bind it, the invitation spent once.
#include "client/enrollment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "client/control_client.h"
#include "config/agent_enrollment.h"
#include "protocol/rendezvous_ciphertext.h"
#include "state/state_directory.h"
#include "support/enrolled_agent.h"
#include "support/error_printing.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "support/testservice_process.h"
#include "text/base64url.h"

namespace vqx {
namespace {

// Runs enrollments against a service of its own. Each name is a separate agent with its own state
// and secrets folders under dir_, so one test can enroll two agents with the same service.
class Enrollment : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<test::TestServiceProcess>(test::service_in(dir_ / "service"));
    ::setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
  }

  Result<AgentConfig> enroll(std::string_view invitation, std::string_view name = "agent") {
    auto client = test::service_client(*service_);
    return enroll_as_agent(client, invitation, *store(name), config_path(name));
  }

  // Every call opens the folder anew, so a check reads what was stored on disk and not what an
  // earlier store object may still hold.
  std::unique_ptr<SecretStore> store(std::string_view name = "agent") {
    return test::secret_store_in(dir_ / std::string(name) / "secrets");
  }
  std::filesystem::path config_path(std::string_view name = "agent") {
    return StateDirectory(dir_ / std::string(name) / "state").config_file();
  }

  // Covers both places an enrollment writes to, so a refusal that leaves only half an identity
  // behind is caught as well.
  void expect_nothing_stored(std::string_view name = "agent") {
    EXPECT_FALSE(std::filesystem::exists(config_path(name)));
    EXPECT_TRUE(store(name)->signing_seed().has_error());
    EXPECT_TRUE(store(name)->encryption_secret().has_error());
  }

  test::TempDir dir_;
  std::unique_ptr<test::TestServiceProcess> service_;
};

TEST_F(Enrollment, WritesAPublicConfigurationAndKeepsTheSecretsInTheStore) {
  const auto config = enroll(test::issue_service_invitation(*service_));
  ASSERT_TRUE(config.has_value()) << config.error().display();
  // The file must load back to exactly what was returned, so nothing is lost or changed in writing
  // it.
  EXPECT_EQ(AgentConfig::load(config_path()).value(), *config);
  EXPECT_TRUE(config->device_id.starts_with("dev_"));
  EXPECT_EQ(config->role, "agent");
  EXPECT_EQ(config->api_origin, service_->api_origin());
  EXPECT_EQ(config->connect_origin, service_->connect_origin());
  EXPECT_EQ(config->service_key_id, ControlClient::load_trust(service_->trust_file())->key_id);
  EXPECT_TRUE(config->enrolled_at.ends_with("+00:00"));

  const auto seed = store()->signing_seed();
  const auto secret = store()->encryption_secret();
  ASSERT_TRUE(seed.has_value() && secret.has_value());
  // The public keys are derived again from the stored secrets, which shows that the configuration
  // and the store describe one and the same identity.
  EXPECT_EQ(config->signing_public_key, base64url_encode(Ed25519SigningKey::from_seed(seed->span())->public_key()));
  EXPECT_EQ(config->encryption_public_key, x25519_public_key_text(secret->span()).value());
  EXPECT_TRUE(store()->repository_secret().has_error());

  const std::string document = test::read_file(config_path());
  // The secrets are looked for in base64url, the form in which the configuration holds its public
  // keys.
  EXPECT_EQ(document.find(base64url_encode(seed->span())), std::string::npos);
  EXPECT_EQ(document.find(base64url_encode(secret->span())), std::string::npos);
  EXPECT_EQ(test::file_mode(config_path()), 0600u);
}

TEST_F(Enrollment, InvitationIsSpentByTheFirstEnrollment) {
  const std::string invitation = test::issue_service_invitation(*service_);
  // Two agents with separate folders, so the second is refused by the service because of the
  // invitation and not because of anything stored by the first.
  ASSERT_TRUE(enroll(invitation, "first").has_value());
  EXPECT_EQ(enroll(invitation, "second").error(), AgentError::protocol(kEnrollmentRejectedUnauthorized));
  expect_nothing_stored("second");
}

TEST_F(Enrollment, UnknownInvitationIsUnauthorizedAndLeavesNothing) {
  // 40 and 80 characters are the shortest and longest lengths let through, so both reach the
  // service and get its answer; the next test shows 39 and 81 being stopped locally.
  EXPECT_EQ(enroll(std::string(40, 'x')).error(), AgentError::protocol(kEnrollmentRejectedUnauthorized));
  EXPECT_EQ(enroll(std::string(80, 'x')).error(), AgentError::protocol(kEnrollmentRejectedUnauthorized));
  expect_nothing_stored();
}

TEST_F(Enrollment, InvitationLengthIsCheckedBeforeAnyRequest) {
  // Nothing listens on port 1: a request would fail as a network error.
  auto client = ControlClient::create("https://127.0.0.1:1", "https://127.0.0.1:1",
                                      ControlClient::load_trust(service_->trust_file()).value())
                    .value();
  // The length is checked at two levels, each with its own message: by enroll_as_agent, and by
  // enroll_device for callers that use the client directly.
  for (const std::size_t size : {std::size_t{39}, std::size_t{81}}) {
    EXPECT_EQ(enroll_as_agent(client, std::string(size, 'x'), *store(), config_path()).error(),
              AgentError::protocol(kEnrollmentInvitationInvalid))
        << size;
    EXPECT_EQ(client.enroll_device(std::string(size, 'x'), "agent", "macos").error(),
              AgentError::protocol(kEnrollmentRequestInvalid))
        << size;
  }
  // The invitation has an accepted length here, so the refusals come from the role and the
  // platform.
  EXPECT_EQ(client.enroll_device(std::string(40, 'x'), "admin", "macos").error(),
            AgentError::protocol(kEnrollmentRequestInvalid));
  EXPECT_EQ(client.enroll_device(std::string(40, 'x'), "target", "amiga").error(),
            AgentError::protocol(kEnrollmentRequestInvalid));
}

TEST_F(Enrollment, CredentialThatDoesNotBindTheSentIdentityIsRefusedAndNothingIsStored) {
  for (const std::string fault :
       {"other-encryption-key", "other-signing-key", "other-device", "other-role", "signature-schema"}) {
    test::set_service_faults(*service_, {{"enrollment", fault}});
    // A new invitation for every fault: a spent one would be refused as unauthorized before the
    // credential is ever looked at.
    EXPECT_EQ(enroll(test::issue_service_invitation(*service_)).error(),
              AgentError::protocol(kEnrollmentBindingFailed))
        << fault;
    expect_nothing_stored();
  }
}

TEST_F(Enrollment, RefusedRequestHasItsOwnMessage) {
  test::set_service_faults(*service_, {{"enrollment", "refuse-request"}});
  EXPECT_EQ(enroll(test::issue_service_invitation(*service_)).error(),
            AgentError::protocol(kEnrollmentRejectedInvalid));
  expect_nothing_stored();
}

TEST_F(Enrollment, UntrustedServiceEndsEnrollmentBeforeTheInvitationIsSent) {
  const std::string invitation = test::issue_service_invitation(*service_);
  test::set_service_faults(*service_, {{"envelope", "bad-signature"}});
  EXPECT_EQ(enroll(invitation).error(), AgentError::protocol(kPayloadDidNotVerify));
  // An empty map switches all faults off, so the same invitation can be tried with a service that
  // verifies.
  test::set_service_faults(*service_, {});
  EXPECT_TRUE(enroll(invitation).has_value());  // still unspent
}

TEST_F(Enrollment, NewEnrollmentLeavesNoItemOfAnEarlierOneBehind) {
  const std::vector<std::uint8_t> old_secret(32, 0x77);
  // An earlier enrollment is imitated by writing to the store directly, including the repository
  // secret, which enrollment does not create itself and must therefore clear.
  ASSERT_TRUE(store()->put_identity(std::vector<std::uint8_t>(32, 1), std::vector<std::uint8_t>(32, 2)).has_value());
  ASSERT_TRUE(store()->put_repository_secret(old_secret).has_value());

  ASSERT_TRUE(enroll(test::issue_service_invitation(*service_)).has_value());
  EXPECT_TRUE(store()->repository_secret().has_error());
  // The new repository's key is accepted instead of being refused as conflicting.
  EXPECT_TRUE(store()->put_repository_secret(std::vector<std::uint8_t>(32, 0x78)).has_value());
}

TEST_F(Enrollment, FailedSaveRemovesTheNewItems) {
  std::filesystem::create_directories(dir_ / "agent");
  // config_path lies below "state", so a plain file of that name makes saving the configuration
  // fail. The secrets folder sits beside it and still works, so the new items can be stored and
  // have to be removed again.
  test::write_file(dir_ / "agent" / "state", "a file where the state folder should be");
  EXPECT_EQ(enroll(test::issue_service_invitation(*service_)).error().kind(), ErrorKind::Io);
  EXPECT_TRUE(store()->signing_seed().has_error());
  EXPECT_TRUE(store()->encryption_secret().has_error());
}

TEST(EnrollmentRequestBody, KeysAscendWithoutWhiteSpace) {
  // Compared as exact text: the keys are in alphabetical order whatever the order of the
  // arguments, and the quotes inside the invitation must be escaped.
  EXPECT_EQ(enrollment_request_body("E", "inv_\"1\"", "macos", "agent", "S"),
            R"({"encryptionPublicKey":"E","invitation":"inv_\"1\"","platform":"macos","role":"agent",)"
            R"("signingPublicKey":"S"})");
}

}  // namespace
}  // namespace vqx
