// Repository-key acceptance over the rendezvous of a running vqx-testservice
// with one simulated target: the sender checks, the offer checks, what is
// acknowledged and what stays queued.
#include "client/rendezvous.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "client/control_client.h"
#include "protocol/repository_key_offer.h"
#include "support/enrolled_agent.h"
#include "support/error_printing.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "support/testservice_process.h"

namespace vqx {
namespace {

// Copies the secret into a plain vector, which the assertions can compare and print.
std::vector<std::uint8_t> bytes_of(const SecretBytes& s) { return {s.data(), s.data() + s.size()}; }

class Rendezvous : public ::testing::Test {
 protected:
  // The service has to be up before its CA file can be named, and SSL_CERT_FILE has to be set
  // before a client connects, or the TLS handshake would not accept the service's certificate.
  void SetUp() override {
    service_ = std::make_unique<test::TestServiceProcess>(test::service_in(service_dir_));
    ::setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
    target_ = test::run_service_command("add-target", service_dir_);
  }

  // Enrolls the agent; the target's own offer is shaped by `offer_fault` ("" for a good one).
  // With "none" the target stays silent from then on: only offer() makes it speak.
  void enroll(const std::string& offer_fault = "", const std::string& name = "agent") {
    // The target makes its first offer during enrollment, so a fault that shapes it must be in
    // place before enroll_agent. Afterwards the base faults replace it; setting faults replaces
    // the whole set, so an empty map clears them. Once "none" has been used it remains the base
    // fault for the rest of the test.
    if (!offer_fault.empty()) test::set_service_faults(*service_, {{"key-offer", offer_fault}});
    agent_ = test::enroll_agent(*service_, dir_ / name / "state", dir_ / name / "secrets");
    if (offer_fault == "none") base_faults_ = {{"key-offer", "none"}};
    test::set_service_faults(*service_, base_faults_);
  }

  // Polls once with a new client, so nothing carries over between polls except the agent's store
  // and the service's mailbox. True means a key was accepted, false that no key offer was waiting.
  Result<bool> accept(std::uint32_t wait = 0) {
    auto client = test::service_client(*service_);
    return client.accept_repository_key(agent_.config.identity(), *agent_.store, wait);
  }

  AgentError accept_error() {
    auto result = accept();
    EXPECT_TRUE(result.has_error());
    // On an unexpected success this returns a placeholder error, so the caller's comparison fails
    // readably instead of asking a successful result for its error.
    return result.has_error() ? result.error() : AgentError::message("accepted");
  }

  // The simulated target offers its key now, shaped by `fault` ("" for a good offer).
  std::string offer(const std::string& fault = "") {
    // Replaces the base faults for the length of this one offer, which lifts "none" and lets the
    // target speak. They are put back before returning, so the target falls silent again.
    test::set_service_faults(*service_, fault.empty() ? std::map<std::string, std::string>{}
                                                      : std::map<std::string, std::string>{{"key-offer", fault}});
    auto id = test::offer_target_key(*service_, target_, agent_.config.device_id);
    test::set_service_faults(*service_, base_faults_);
    return id.value();
  }

  // The service keeps the secret as raw bytes, so the file's content is the expected value without
  // decoding.
  std::vector<std::uint8_t> target_secret() {
    const std::string text = test::read_file(service_dir_ / "targets" / target_ / "repository-secret");
    return {text.begin(), text.end()};
  }

  std::optional<std::vector<std::uint8_t>> stored_secret() {
    auto secret = agent_.store->repository_secret();
    // A store error counts as having no secret, which lets tests state that nothing was stored.
    if (secret.has_error()) return std::nullopt;
    return bytes_of(secret.value());
  }

  // Acknowledged entries stay in the admin listing with a flag, so both outcomes can be read from
  // it. An id that is missing fails the test; otherwise a lost event would pass for one still
  // queued.
  bool acknowledged(const std::string& event_id) {
    for (const auto& entry : test::service_mailbox(*service_, agent_.config.device_id)) {
      if (entry.id == event_id) return entry.acknowledged;
    }
    ADD_FAILURE() << "no event " << event_id;
    return false;
  }

  std::vector<test::MailboxEntry> mailbox() { return test::service_mailbox(*service_, agent_.config.device_id); }

  test::TempDir dir_;
  std::filesystem::path service_dir_ = dir_ / "service";
  std::unique_ptr<test::TestServiceProcess> service_;
  std::string target_;
  test::EnrolledAgent agent_;
  // The faults that enroll() and offer() return to when they are done.
  std::map<std::string, std::string> base_faults_;
};

TEST_F(Rendezvous, TargetsKeyIsAcceptedOnceStoredAndAcknowledged) {
  enroll();
  const auto first = accept();
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_TRUE(*first);
  EXPECT_EQ(stored_secret(), target_secret());
  const auto queued = mailbox();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].kind, "key-offer");
  EXPECT_EQ(queued[0].from_device_id, target_);
  EXPECT_TRUE(queued[0].acknowledged);

  // The offer is acknowledged by now, so a second poll finds nothing and answers false, not an
  // error.
  const auto second = accept();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(*second);
}

TEST_F(Rendezvous, SenderWithoutAuthorityIsRefusedAndItsEventStaysQueued) {
  enroll();
  // The same offer is polled under each fault, which alters only the sender's credential. It must
  // survive all five refusals unacknowledged, since the last poll without a fault has to accept
  // that very event.
  for (const std::string fault : {"foreign-tenant", "other-repository", "expired", "agent-role", "other-device"}) {
    test::set_service_faults(*service_, {{"sender-credential", fault}});
    EXPECT_EQ(accept_error(), AgentError::protocol(kSenderNotAuthorized)) << fault;
    EXPECT_FALSE(stored_secret().has_value()) << fault;
  }
  test::set_service_faults(*service_, {});
  ASSERT_FALSE(mailbox()[0].acknowledged);
  EXPECT_TRUE(accept().value());
}

TEST_F(Rendezvous, StaleOfferAtTheHeadDoesNotBlockALaterValidOne) {
  enroll("stale");  // as if the Mac slept through the target's first offer
  const std::string stale = mailbox().at(0).id;
  // With nothing valid behind it the stale offer is the result of the poll. Once a fresh one is
  // queued the poll skips the stale one, succeeds, and acknowledges only the event it used.
  EXPECT_EQ(accept_error(), AgentError::protocol(kOfferExceedsAuthority));

  const std::string fresh = offer();
  EXPECT_TRUE(accept().value());
  EXPECT_EQ(stored_secret(), target_secret());
  EXPECT_FALSE(acknowledged(stale));
  EXPECT_TRUE(acknowledged(fresh));
}

TEST_F(Rendezvous, BrokenOffersAtTheHeadAreReportedUntilAValidOneFollows) {
  // A tampered offer fails authentication and gives a crypto error; the other two decrypt but
  // claim more than the target's authority, which is a protocol error.
  const std::pair<std::string, AgentError> cases[] = {
      {"tampered", AgentError::crypto(kRendezvousAuthenticationFailed)},
      {"other-repository", AgentError::protocol(kOfferExceedsAuthority)},
      {"future", AgentError::protocol(kOfferExceedsAuthority)},
  };
  for (const auto& [fault, error] : cases) {
    // The fault doubles as the agent's directory name, so each case starts with an empty store and
    // mailbox. "none" holds back the offer at enrollment, which leaves the broken one at the head
    // of the queue.
    enroll("none", fault);  // a new agent for each case
    const std::string broken = offer(fault);
    EXPECT_EQ(accept_error(), error) << fault;
    const std::string valid = offer();
    EXPECT_TRUE(accept().value()) << fault;
    EXPECT_FALSE(acknowledged(broken)) << fault;
    EXPECT_TRUE(acknowledged(valid)) << fault;
    EXPECT_EQ(stored_secret(), target_secret()) << fault;
  }
}

TEST_F(Rendezvous, MessagesThatAreNotKeyOffersStayQueuedForTheFleetChannel) {
  enroll("none");
  const std::string command = test::send_target_message(
      *service_, target_, agent_.config.device_id, R"({"schema":"vqx.fleet-command.v1","commandId":"cmd_0001"})");
  // A message of another kind is not an error here: the poll answers false and does not
  // acknowledge it, since doing so would take the command away from its real reader.
  EXPECT_FALSE(accept().value());
  const std::string key = offer();
  EXPECT_TRUE(accept().value());
  EXPECT_FALSE(acknowledged(command));
  EXPECT_TRUE(acknowledged(key));
}

TEST_F(Rendezvous, AtMostOneSecretIsStoredPerPollAndTheSameOfferAgainIsHarmless) {
  enroll("none");
  const std::string first = offer();
  const std::string second = offer();
  // Both offers carry the same secret. The first poll stores it and stops, leaving the second
  // offer queued; the next poll finds the secret already stored, still answers true, and
  // acknowledges the repeat so that it does not linger.
  EXPECT_TRUE(accept().value());
  EXPECT_TRUE(acknowledged(first));
  EXPECT_FALSE(acknowledged(second));
  EXPECT_TRUE(accept().value());
  EXPECT_TRUE(acknowledged(second));
  EXPECT_EQ(stored_secret(), target_secret());
}

TEST_F(Rendezvous, ConflictingKeyIsRefusedAndTheFirstStays) {
  enroll();
  ASSERT_TRUE(accept().value());
  // Unlike a repeated offer, this one carries a different secret. It must neither overwrite the
  // stored one nor be acknowledged.
  const std::string conflicting = offer("other-secret");
  EXPECT_EQ(accept_error(), AgentError::identity("VQX refused a conflicting repository key"));
  EXPECT_FALSE(acknowledged(conflicting));
  EXPECT_EQ(stored_secret(), target_secret());
}

TEST_F(Rendezvous, EventsForAnotherDeviceAreRefused) {
  enroll();
  test::set_service_faults(*service_, {{"event", "wrong-recipient"}});
  EXPECT_EQ(accept_error(), AgentError::protocol(kRecipientBindingInvalid));
}

TEST_F(Rendezvous, WaitAbove25SecondsIsRefused) {
  enroll();
  // One second above the limit. The good offer from enrollment is waiting, so its missing
  // acknowledgement shows the refusal came before any event was handled.
  EXPECT_EQ(accept(26).error(), AgentError::protocol(kRendezvousWaitTooLong));
  EXPECT_FALSE(mailbox()[0].acknowledged);
}

TEST_F(Rendezvous, EncryptionSecretMustMatchTheEnrollment) {
  enroll();
  const auto seed = agent_.store->signing_seed().value();
  // Only the encryption secret is replaced. The signing seed is written back unchanged, so
  // requests are still signed correctly and the mismatch with the enrolled encryption key is the
  // one thing left to fail.
  ASSERT_TRUE(agent_.store->put_identity(seed.span(), std::vector<std::uint8_t>(32, 0x33)).has_value());
  EXPECT_EQ(accept_error(), AgentError::identity(kEncryptionIdentityMismatch));
}

TEST_F(Rendezvous, HeldPollReturnsAsSoonAsAnotherProcessQueuesAnOffer) {
  enroll("none");  // the first target stays silent; the second offers from its own process
  const auto started = std::chrono::steady_clock::now();
  // Runs in its own thread because the poll blocks while the service holds it. Until get()
  // returns, this thread only starts a command and does not touch the agent or its store.
  auto polled = std::async(std::launch::async, [this] {
    auto answer = accept(20);
    // The time is taken in the polling thread as soon as the poll answers, so a slow add-target
    // command cannot make the answer look later than it was.
    return std::make_pair(std::move(answer), std::chrono::steady_clock::now());
  });
  const std::string second_target = test::run_service_command("add-target", service_dir_);
  auto [result, returned] = polled.get();
  // Held for 20 seconds unless the offer wakes it: an answer well inside the
  // hold came from the offer, whenever the poll reached the service.
  EXPECT_LT(returned - started, std::chrono::seconds(10));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_TRUE(*result);
  const std::string text = test::read_file(service_dir_ / "targets" / second_target / "repository-secret");
  // The stored secret must be the second target's, which also rules out a late offer from the
  // silent first one.
  EXPECT_EQ(stored_secret(), std::vector<std::uint8_t>(text.begin(), text.end()));
}

TEST_F(Rendezvous, AgentMessagesReachTheTargetsMailbox) {
  enroll();
  auto client = test::service_client(*service_);
  const auto targets = client.targets(agent_.config.identity(), *agent_.store);
  ASSERT_TRUE(targets.has_value()) << targets.error().display();
  ASSERT_EQ(targets->size(), 1u);
  const std::string plaintext = R"({"schema":"vqx.fleet-result.v1"})";
  // The sender and recipient ids are part of the encryption. The decryption below must name the
  // same two in the same order.
  const auto ciphertext = encrypt_rendezvous(
      targets->front().credential.encryption_public_key, agent_.config.device_id, target_,
      {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()});
  ASSERT_TRUE(client.send_rendezvous(agent_.config.device_id, *agent_.store, target_, *ciphertext, "unused").has_value());
  const auto inbox = test::service_mailbox(*service_, target_);
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].from_device_id, agent_.config.device_id);
  EXPECT_EQ(inbox[0].kind, "message");
  // The target opens it with its own key.
  const std::string target_secret = test::read_file(service_dir_ / "targets" / target_ / "encryption-secret");
  const auto opened = decrypt_rendezvous({reinterpret_cast<const std::uint8_t*>(target_secret.data()), target_secret.size()},
                                         agent_.config.device_id, target_,
                                         *RendezvousCiphertext::from_json(*parse_json(inbox[0].ciphertext)));
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  EXPECT_EQ(opened->view(), plaintext);

  // Nobody may post into its own mailbox, and unknown events cannot be acknowledged.
  EXPECT_EQ(client.send_rendezvous(agent_.config.device_id, *agent_.store, agent_.config.device_id, *ciphertext, "")
                .error(),
            AgentError::network("VQX service returned HTTP 404"));
  // The id has the form of an event id but names no event, so the 404 is the service's answer to
  // an unknown one.
  EXPECT_EQ(client.ack_rendezvous(agent_.config.device_id, *agent_.store, "evt_00000000000000000000000000000000")
                .error(),
            AgentError::network("VQX service returned HTTP 404"));
}

TEST(RendezvousAckBody, NamesTheOneEvent) {
  EXPECT_EQ(rendezvous_ack_body("evt_1", kFleetAckPrepareFailed).value(), R"({"eventIds":["evt_1"]})");
  // The byte 0xFF cannot occur in UTF-8, so the id cannot be written as JSON. The error carries
  // the text the caller passed in, which lets each caller name its own failed step.
  EXPECT_EQ(rendezvous_ack_body("\xff", kFleetAckPrepareFailed).error(), AgentError::encoding(kFleetAckPrepareFailed));
}

}  // namespace
}  // namespace vqx
