// The fleet control channel against a running vqx-testservice with one
// simulated target: commands and managed policies the target sends, the
// sender checks, results read back from the target's mailbox and opened with
// its own secret, and what is acknowledged and what stays queued.
#include "fleet/fleet_channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "client/https_transport.h"
#include "client/rendezvous.h"
#include "settings/managed_policy.h"
#include "support/enrolled_agent.h"
#include "support/error_printing.h"
#include "support/target_inbox.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"
#include "support/testservice_admin.h"
#include "support/testservice_process.h"
#include "text/json_value.h"

namespace vqx {
namespace {

// Reads the real clock at every call, so two calls in one test may differ by a second. A negative
// offset lies in the past.
std::string at(std::int64_t offset) { return format_rfc3339({utc_now().seconds + offset, 0}); }

// The real transport to the test service, counting exchanges; when told to,
// it readdresses the first event of a poll answer to another device (one
// character changed, so every length stays as the service sent it).
class ObservedTransport final : public HttpTransport {
 public:
  explicit ObservedTransport(std::unique_ptr<HttpTransport> inner) : inner_(std::move(inner)) {}

  // The call is counted before it is passed on, so failed exchanges count too. Anything but a
  // poll, or a poll with no device set, streams straight to the sink. A changed poll answer is
  // held back until the exchange succeeds; after a failure its body never reaches the sink, though
  // its head may have.
  std::optional<TransportFailure> exchange(const HttpRequest& request, HttpResponseSink& sink) override {
    ++exchanges;
    if (misaddressed_device.empty() || !request.url.ends_with("/v1/rendezvous/poll")) {
      return inner_->exchange(request, sink);
    }
    Readdressing readdressing(sink, "\"toDeviceId\":\"" + misaddressed_device + "\"");
    auto failure = inner_->exchange(request, readdressing);
    if (!failure) readdressing.flush();
    return failure;
  }

  int exchanges = 0;
  std::string misaddressed_device;

 private:
  // Collects the whole body first, because the text searched for could be split between two
  // pieces.
  class Readdressing final : public HttpResponseSink {
   public:
    Readdressing(HttpResponseSink& sink, std::string needle) : sink_(sink), needle_(std::move(needle)) {}
    bool on_head(const HttpResponseHead& head) override { return sink_.on_head(head); }
    bool on_body(std::string_view piece) override {
      body_ += piece;
      return true;
    }
    void flush() {
      const auto at = body_.find(needle_);
      // The needle ends with the last character of the id and a quote, so size() - 2 is that last
      // character: for an id ending in "b", flipping the low bit makes it "c". Only the first
      // match is changed, and a body without a match passes unaltered.
      if (at != std::string::npos) body_[at + needle_.size() - 2] ^= 1;
      sink_.on_body(body_);
    }

   private:
    HttpResponseSink& sink_;
    std::string needle_;
    std::string body_;
  };

  std::unique_ptr<HttpTransport> inner_;
};

// Gives every test its own service, target and enrolled agent. Enrollment leaves a key offer in
// the agent's queue ahead of anything the test sends, so tests that care about the first event
// call take_key_offer() first.
class FleetChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    // The service has to be running before the rest: the CA file, the origins and the trust file
    // used below all come from it.
    service_ = std::make_unique<test::TestServiceProcess>(test::service_in(service_dir_));
    ::setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
    target_ = test::run_service_command("add-target", service_dir_);
    agent_ = test::enroll_agent(*service_, dir_ / "state", dir_ / "secrets");
    auto transport = std::make_unique<ObservedTransport>(HttpsTransport::create(HttpsClientSettings::fixed()).value());
    // The raw pointer is taken before ownership moves into the client. Moving a unique_ptr does
    // not move the object, so tests can still read the counter and set the device through it.
    transport_ = transport.get();
    client_ = std::make_unique<ControlClient>(
        ControlClient::create(service_->api_origin(), service_->connect_origin(),
                              ControlClient::load_trust(service_->trust_file()).value(), std::move(transport))
            .value());
  }

  // Valid as returned: issued one second ago and expiring in five minutes. Tests then spoil one
  // property. The command id is the same on every call, so tests tell messages apart by event id.
  FleetCommand command(std::string_view action = kActionValidateAgent) {
    FleetCommand c;
    c.command_id = "cmd_0123456789abcdef";
    c.repository_id = agent_.config.repository_id;
    c.issued_at = at(-1);
    c.expires_at = at(300);
    c.action = std::string(action);
    return c;
  }

  // Returns the id of the queued event, which the tests later look up in the mailbox.
  std::string send(const std::string& plaintext) {
    return test::send_target_message(*service_, target_, agent_.config.device_id, plaintext);
  }

  // Clears the key offer queued at enrollment, so a test's own message is first in line.
  void take_key_offer() { ASSERT_TRUE(client_->accept_repository_key(agent_.config.identity(), *agent_.store, 0).value()); }

  Result<ControlEvent> poll(std::uint8_t wait = 0) {
    return poll_control_message(*client_, agent_.config, *agent_.store, policy_path_, wait);
  }

  AgentError poll_error() {
    auto event = poll();
    EXPECT_TRUE(event.has_error());
    return event.has_error() ? event.error() : AgentError::message("no error");
  }

  // Throws instead of asserting, since ASSERT macros need a function returning void. The event is
  // left unacknowledged, so a later poll finds it again.
  PendingFleetCommand pending_command(const FleetCommand& c) {
    send(c.to_json());
    auto event = poll();
    if (event.has_error() || event.value().kind != ControlEvent::Kind::Command) {
      throw std::runtime_error("no command came back");
    }
    return *event.value().command;
  }

  // Matches the pending command in every field that ties a result to it, so it passes the checks
  // until a test changes something.
  FleetResult result_for(const PendingFleetCommand& pending) {
    FleetResult r;
    r.command_id = pending.command.command_id;
    r.repository_id = agent_.config.repository_id;
    r.agent_device_id = agent_.config.device_id;
    r.target_device_id = pending.sender.device_id;
    r.completed_at = at(0);
    r.action = pending.command.action;
    r.status = std::string(kFleetStatusCompleted);
    r.message = "The agent is ready";
    r.current_version = "1.0.0";
    r.permission_ready = true;
    return r;
  }

  // Asks the service, not the agent. An id missing from the mailbox is recorded as a failure, so a
  // wrong id cannot pass for "not acknowledged".
  bool acknowledged(const std::string& event_id) {
    for (const auto& entry : test::service_mailbox(*service_, agent_.config.device_id)) {
      if (entry.id == event_id) return entry.acknowledged;
    }
    ADD_FAILURE() << "no event " << event_id;
    return false;
  }

  // What the agent sent the target, as the target reads it.
  std::vector<FleetResult> target_received() {
    // Anything the target opened that does not decode as a result throws, so a stray message
    // cannot go unnoticed in a size check.
    std::vector<FleetResult> out;
    for (const std::string& text : test::target_inbox(*service_, target_, agent_.config.device_id)) {
      const auto document = parse_json(text);
      auto result = document ? FleetResult::from_json(*document) : std::nullopt;
      if (!result) throw std::runtime_error("the target received something that is not a result");
      out.push_back(std::move(*result));
    }
    return out;
  }

  // Revision and interval are fixed so that the save test can recognize them; repository and issue
  // time are what the authority checks look at, so callers choose them.
  std::string policy_text(const std::string& repository, const std::string& issued_at) {
    ManagedPolicy policy;
    policy.repository_id = repository;
    policy.revision = "rev-7";
    policy.issued_at = issued_at;
    policy.interval_minutes = 120;
    policy.allow_metered_network = false;
    return policy.to_json();
  }

  // Must stay the first member: the paths below are built from it. Members are destroyed in
  // reverse order, so the client and the service are gone before the directory is removed.
  test::TempDir dir_;
  std::filesystem::path service_dir_ = dir_ / "service";
  std::filesystem::path policy_path_ = dir_ / "state" / "managed-policy.json";
  std::unique_ptr<test::TestServiceProcess> service_;
  std::string target_;
  test::EnrolledAgent agent_;
  std::unique_ptr<ControlClient> client_;
  // Not owned; it points into the transport that was handed to the client.
  ObservedTransport* transport_ = nullptr;
};

TEST_F(FleetChannel, CommandComesBackWithItsSenderAndTheKeyOfferIsLeftForKeyAcceptance) {
  const FleetCommand sent = command(kActionListDirectories);
  // The key offer is deliberately not taken first, so this poll has to pass over it to reach the
  // command.
  const std::string id = send(sent.to_json());
  const auto event = poll();
  ASSERT_TRUE(event.has_value()) << event.error().display();
  ASSERT_EQ(event.value().kind, ControlEvent::Kind::Command);
  const PendingFleetCommand& pending = *event.value().command;
  EXPECT_EQ(pending.command, sent);
  EXPECT_EQ(pending.event_id, id);
  EXPECT_EQ(pending.sender.device_id, target_);
  EXPECT_EQ(pending.sender.role, kRoleTarget);
  EXPECT_FALSE(acknowledged(id));

  // Returns true only because the poll left the key offer queued. Taking the offer must not
  // acknowledge the command either.
  EXPECT_TRUE(client_->accept_repository_key(agent_.config.identity(), *agent_.store, 0).value());
  EXPECT_FALSE(acknowledged(id));
}

TEST_F(FleetChannel, ResultReachesTheSenderEncryptedBeforeTheEventIsAcknowledged) {
  const PendingFleetCommand pending = pending_command(command());
  const FleetResult result = result_for(pending);
  const auto sent = send_fleet_result(*client_, agent_.config, *agent_.store, pending, result);
  ASSERT_TRUE(sent.has_value()) << sent.error().display();
  EXPECT_EQ(target_received(), std::vector<FleetResult>{result});
  EXPECT_TRUE(acknowledged(pending.event_id));

  // A second, final result of the same command acknowledges the same event again.
  EXPECT_TRUE(send_fleet_result(*client_, agent_.config, *agent_.store, pending, result).has_value());
  // Repeating the call delivers the result again, so the target holds two copies; an event that is
  // already acknowledged does not make the second call fail.
  EXPECT_EQ(target_received().size(), 2u);
}

TEST_F(FleetChannel, ResultToAGivenTargetAcknowledgesNothing) {
  const PendingFleetCommand pending = pending_command(command(kActionInstallUpdate));
  // Takes the recipient's credential instead of the pending command, so the call has no event id
  // to acknowledge.
  const auto sent = send_fleet_result_to(*client_, agent_.config, *agent_.store, pending.sender, result_for(pending));
  ASSERT_TRUE(sent.has_value()) << sent.error().display();
  EXPECT_EQ(target_received().size(), 1u);
  EXPECT_FALSE(acknowledged(pending.event_id));
}

TEST_F(FleetChannel, ResultThatFailsACheckIsNeitherSentNorAcknowledged) {
  const PendingFleetCommand pending = pending_command(command());
  using Edit = std::function<void(FleetResult&, DeviceCredential&)>;
  // The cases fall into groups: a result that does not match its command, content out of bounds
  // (33 sources, a message of 501 characters, a directory entry with a slash), and a recipient
  // that may not receive it. An expiry that cannot be read has its own error, apart from one that
  // has passed.
  const std::pair<Edit, AgentError> cases[] = {
      {[](FleetResult& r, DeviceCredential&) { r.action = "stop-backup"; }, AgentError::protocol(kFleetResultMismatch)},
      {[](FleetResult& r, DeviceCredential&) { r.command_id += "x"; }, AgentError::protocol(kFleetResultMismatch)},
      {[](FleetResult& r, DeviceCredential&) { r.agent_device_id = "dev_someone_else"; },
       AgentError::protocol(kFleetResultMismatch)},
      {[](FleetResult& r, DeviceCredential&) { r.configured_sources = std::vector<std::string>(33, "/home/a"); },
       AgentError::protocol(kFleetResultInvalid)},
      {[](FleetResult& r, DeviceCredential&) { r.message = std::string(501, 'm'); },
       AgentError::protocol(kFleetResultInvalid)},
      {[](FleetResult& r, DeviceCredential&) { r.directories = {{"/home/a", "a/b", true}}; },
       AgentError::protocol(kFleetResultInvalid)},
      {[](FleetResult& r, DeviceCredential&) { r.target_device_id = "dev_other"; },
       AgentError::protocol(kFleetResultTargetNotAuthorized)},
      {[](FleetResult&, DeviceCredential& c) { c.role = std::string(kRoleAgent); },
       AgentError::protocol(kFleetResultTargetNotAuthorized)},
      {[](FleetResult&, DeviceCredential& c) { c.expires_at = at(-1); },
       AgentError::protocol(kFleetResultTargetNotAuthorized)},
      {[](FleetResult&, DeviceCredential& c) { c.expires_at = "later"; },
       AgentError::protocol(kFleetTargetExpiryInvalid)},
  };
  for (const auto& [edit, error] : cases) {
    // Both the command and the result are fresh for each case, so edits do not add up.
    PendingFleetCommand changed = pending;
    FleetResult result = result_for(pending);
    edit(result, changed.sender);
    EXPECT_EQ(send_fleet_result(*client_, agent_.config, *agent_.store, changed, result).error(), error);
  }
  // Checked once after all cases: one result slipping through in any of them would show here.
  EXPECT_TRUE(target_received().empty());
  EXPECT_FALSE(acknowledged(pending.event_id));
}

TEST_F(FleetChannel, SenderThatIsNoTargetOfThisRepositoryIsRefusedAndItsEventAcknowledged) {
  take_key_offer();
  // A credential the pin vouches for but naming another tenant, repository
  // or role, or one that has expired, can never pass: its event is removed.
  // A credential of another device than the event's sender is only refused.
  const struct {
    const char* fault;
    bool acknowledged;
  } cases[] = {{"foreign-tenant", true}, {"other-repository", true}, {"expired", true},
               {"agent-role", true},     {"other-device", false}};
  for (const auto& c : cases) {
    const std::string id = send(command().to_json());
    // Set after sending and cleared right after the poll, so the fault touches only how this
    // event's sender is presented.
    test::set_service_faults(*service_, {{"sender-credential", c.fault}});
    EXPECT_EQ(poll_error(), AgentError::protocol(kFleetSenderNotAuthorized)) << c.fault;
    test::set_service_faults(*service_, {});
    EXPECT_EQ(acknowledged(id), c.acknowledged) << c.fault;
    if (!c.acknowledged) {
      // With the fault gone the same queued event passes, which shows that the refusal did not
      // consume it. It is then acknowledged by hand to clear the queue.
      EXPECT_EQ(poll().value().kind, ControlEvent::Kind::Command) << c.fault;
      ASSERT_TRUE(ack_fleet_event(*client_, agent_.config.device_id, *agent_.store, id).has_value());
    }
  }
}

TEST_F(FleetChannel, SixtyFourExpiredCommandsDoNotHideALaterCommand) {
  take_key_offer();
  FleetCommand expired = command();
  expired.issued_at = at(-400);
  expired.expires_at = at(-1);
  // The valid command is number 65 in line. The first poll reports the expired ones as an error,
  // and the second must get past them to the valid one.
  for (int i = 0; i < 64; ++i) send(expired.to_json());
  const std::string valid = send(command().to_json());
  EXPECT_EQ(poll_error(), AgentError::protocol(kFleetCommandExceedsAuthority));
  const auto event = poll();
  ASSERT_TRUE(event.has_value()) << event.error().display();
  ASSERT_EQ(event.value().kind, ControlEvent::Kind::Command);
  EXPECT_EQ(event.value().command->event_id, valid);
}

TEST_F(FleetChannel, EventsForAnotherDeviceAreRefused) {
  send(command().to_json());
  test::set_service_faults(*service_, {{"event", "wrong-recipient"}});
  EXPECT_EQ(poll_error(), AgentError::protocol(kFleetRecipientBindingInvalid));
}

TEST_F(FleetChannel, MisaddressedEventBeforeAValidCommandYieldsTheCommand) {
  // Without this the key offer would be the first event and would be the one readdressed, not the
  // command.
  take_key_offer();
  send(command().to_json());
  const std::string valid = send(command(kActionCheckUpdate).to_json());
  transport_->misaddressed_device = agent_.config.device_id;
  const auto event = poll();
  ASSERT_TRUE(event.has_value()) << event.error().display();
  // The first command is bound to another device, yet its error is not reported because a usable
  // command follows it.
  EXPECT_EQ(event.value().command->event_id, valid);
}

TEST_F(FleetChannel, MisaddressedEventAloneYieldsTheRecipientError) {
  take_key_offer();
  send(command().to_json());
  transport_->misaddressed_device = agent_.config.device_id;
  // With nothing usable behind the misaddressed event, its error does reach the caller.
  EXPECT_EQ(poll_error(), AgentError::protocol(kFleetRecipientBindingInvalid));
}

TEST_F(FleetChannel, SenderWhoseCredentialExpiresNowIsNotAuthorized) {
  const PendingFleetCommand pending = pending_command(command());
  // The clock stands at the exact second of expiry, so the limit is exclusive: a credential is no
  // longer valid when now equals expires_at. Polling and sending must agree on this.
  test::PinnedClock pinned_clock(*parse_rfc3339(pending.sender.expires_at));
  EXPECT_EQ(poll_control_message(*client_, agent_.config, *agent_.store, policy_path_, 0, pinned_clock).error(),
            AgentError::protocol(kFleetSenderNotAuthorized));
  EXPECT_EQ(send_fleet_result(*client_, agent_.config, *agent_.store, pending, result_for(pending), pinned_clock)
                .error(),
            AgentError::protocol(kFleetResultTargetNotAuthorized));
}

TEST_F(FleetChannel, BrokenMessagesAtTheHeadDoNotBlockALaterCommand) {
  FleetCommand expired = command();
  expired.issued_at = at(-400);
  expired.expires_at = at(-1);
  // Its end is still 300 seconds away, so the issue time 601 seconds ago is what fails it.
  FleetCommand too_old = command();
  too_old.issued_at = at(-601);
  FleetCommand early = command();
  early.issued_at = at(120);
  early.expires_at = at(300);
  FleetCommand other_repository = command();
  other_repository.repository_id = "repo_other";
  FleetCommand not_utf8 = command(kActionListDirectories);
  // A lone 0xe9 byte is not valid UTF-8, since the closing quote after it is no continuation byte.
  // The command id and action stay readable, so the command can still be answered.
  not_utf8.path = "/Users/ann/Caf\xe9";
  FleetCommand short_id = command();
  short_id.command_id = "cmd_0123";
  // A command whose time is up, or a message that never decodes and has no
  // readable command id, is acknowledged. A command of an authorized target
  // that can never pass but whose id and action can be read is handed back
  // to be answered as failed (which acknowledges it). An issue time ahead of
  // this agent's clock might be its own clock's fault and stays queued.
  enum Outcome { Queued, Acknowledged, Refused };
  // Inserting at position 1 puts an unknown member right after the opening brace; the text remains
  // valid JSON and only the command decoding fails. The two such rows differ in the id: with a
  // readable one the command is refused, with "cmd_0123" it is acknowledged.
  const struct {
    std::string plaintext;
    AgentError error;
    Outcome outcome;
  } cases[] = {
      {expired.to_json(), AgentError::protocol(kFleetCommandExceedsAuthority), Acknowledged},
      {too_old.to_json(), AgentError::protocol(kFleetCommandExceedsAuthority), Acknowledged},
      {early.to_json(), AgentError::protocol(kFleetCommandExceedsAuthority), Queued},
      {"not json", AgentError::protocol(kFleetMessageMalformed), Acknowledged},
      {not_utf8.to_json(), AgentError::protocol(kFleetMessageMalformed), Refused},
      {command().to_json().insert(1, R"("comment":"hi",)"), AgentError::protocol(kFleetCommandMalformed), Refused},
      {short_id.to_json().insert(1, R"("comment":"hi",)"), AgentError::protocol(kFleetCommandMalformed),
       Acknowledged},
      {other_repository.to_json(), AgentError::protocol(kFleetCommandExceedsAuthority), Refused},
      {policy_text("repo_other", at(0)), AgentError::protocol(kManagedPolicyExceedsAuthority), Queued},
  };
  for (const auto& c : cases) {
    const std::string broken = send(c.plaintext);
    // A refusal arrives as a successful poll carrying an event, not as an error, so it needs its
    // own path. That event must hold the event id and the command id, or the failed answer could
    // not be addressed.
    if (c.outcome == Refused) {
      const auto refused = poll();
      ASSERT_TRUE(refused.has_value()) << c.plaintext;
      ASSERT_EQ(refused.value().kind, ControlEvent::Kind::Refused) << c.plaintext;
      EXPECT_EQ(refused.value().refusal, c.error) << c.plaintext;
      EXPECT_EQ(refused.value().command->event_id, broken);
      EXPECT_EQ(refused.value().command->command.command_id, command().command_id);
      EXPECT_FALSE(acknowledged(broken)) << "its failed answer acknowledges it";
      ASSERT_TRUE(ack_fleet_event(*client_, agent_.config.device_id, *agent_.store, broken).has_value());
      continue;
    }
    EXPECT_EQ(poll_error(), c.error) << c.plaintext;
    // Sent behind the broken message. For the queued outcomes that message is still in front
    // during the next poll, which must return this command all the same.
    const std::string valid = send(command().to_json());
    const auto event = poll();
    ASSERT_TRUE(event.has_value()) << c.plaintext;
    EXPECT_EQ(event.value().command->event_id, valid);
    ASSERT_TRUE(ack_fleet_event(*client_, agent_.config.device_id, *agent_.store, valid).has_value());
    EXPECT_EQ(acknowledged(broken), c.outcome == Acknowledged) << c.plaintext;
    // Cleared so that the next case's event is the first to fail.
    ASSERT_TRUE(ack_fleet_event(*client_, agent_.config.device_id, *agent_.store, broken).has_value());
  }
}

TEST_F(FleetChannel, MessagesOfOtherSchemasAreNothingToDoAndStayQueued) {
  // Three ways to be unknown: a different schema, no schema member, and JSON that is not an
  // object. None counts as an error, and none is removed.
  take_key_offer();
  const std::string other = send(R"({"schema":"vqx.something-else.v1"})");
  const std::string none = send(R"({"commandId":"cmd_0123456789abcdef"})");
  const std::string array = send("[1,2]");
  const auto event = poll();
  ASSERT_TRUE(event.has_value()) << event.error().display();
  EXPECT_EQ(event.value().kind, ControlEvent::Kind::Nothing);
  for (const auto& id : {other, none, array}) EXPECT_FALSE(acknowledged(id));
}

TEST_F(FleetChannel, ManagedPolicyIsSavedAndAcknowledgedInsideThePoll) {
  const std::string id = send(policy_text(agent_.config.repository_id, at(-30)));
  const auto event = poll();
  ASSERT_TRUE(event.has_value()) << event.error().display();
  // Unlike a command, a policy needs no further call: when the poll returns, the file is written
  // and the event is already acknowledged.
  EXPECT_EQ(event.value().kind, ControlEvent::Kind::PolicyApplied);
  EXPECT_TRUE(acknowledged(id));
  const auto saved = load_managed_policy(policy_path_);
  ASSERT_TRUE(saved.has_value() && saved.value().has_value());
  EXPECT_EQ(saved.value()->revision, "rev-7");
  EXPECT_EQ(saved.value()->interval_minutes, 120u);
}

TEST_F(FleetChannel, ManagedPolicyOutsideItsWindowIsNotSaved) {
  // The agent's clock is pinned where the offsets were taken, so a slow poll
  // cannot carry a policy one second past the window back inside it.
  test::PinnedClock clock(utc_now());
  // One second beyond each end of the allowed window: one policy is too old, the other too far
  // ahead.
  for (const std::int64_t offset : {-kManagedPolicyMaxAgeSeconds - 1, kManagedPolicyMaxLeadSeconds + 1}) {
    const std::string issued_at = format_rfc3339({clock.now.seconds + offset, 0});
    const std::string id = send(policy_text(agent_.config.repository_id, issued_at));
    const auto event = poll_control_message(*client_, agent_.config, *agent_.store, policy_path_, 0, clock);
    ASSERT_TRUE(event.has_error()) << offset;
    EXPECT_EQ(event.error(), AgentError::protocol(kManagedPolicyExceedsAuthority)) << offset;
    EXPECT_FALSE(acknowledged(id));
    // A refused policy stays queued, so it is removed by hand; otherwise the next round would meet
    // this one first.
    ASSERT_TRUE(ack_fleet_event(*client_, agent_.config.device_id, *agent_.store, id).has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(policy_path_));
}

TEST_F(FleetChannel, WaitOf25IsAcceptedAnd26IsRefused) {
  send(command().to_json());
  // 26 is refused before anything is sent, as the unchanged counter shows. The poll with 25 need
  // not wait that long, because a command is already queued.
  EXPECT_EQ(poll(26).error(), AgentError::protocol(kRendezvousWaitTooLong));
  EXPECT_EQ(transport_->exchanges, 0);
  EXPECT_EQ(poll(25).value().kind, ControlEvent::Kind::Command);
}

TEST_F(FleetChannel, MalformedEventIdsAreRefusedWithoutARequest) {
  const std::string id = send(command().to_json());
  // One fault each: 19 characters after the prefix are too few, a dot is not allowed, 65 are too
  // many, and "msg_" is the wrong prefix. The second is built from the real id with only its last
  // character replaced.
  const std::string refused[] = {"evt_" + std::string(19, 'a'), id.substr(0, id.size() - 1) + ".",
                                 "evt_" + std::string(65, 'a'), "msg_" + std::string(30, 'a')};
  for (const std::string& bad : refused) {
    EXPECT_EQ(ack_fleet_event(*client_, agent_.config.device_id, *agent_.store, bad).error(),
              AgentError::protocol(kFleetAckInvalid))
        << bad;
  }
  // The ids are checked locally, so no request went out and the real event is untouched until its
  // correct id is used.
  EXPECT_EQ(transport_->exchanges, 0);
  EXPECT_FALSE(acknowledged(id));
  EXPECT_TRUE(ack_fleet_event(*client_, agent_.config.device_id, *agent_.store, id).has_value());
  EXPECT_TRUE(acknowledged(id));
}

}  // namespace
}  // namespace vqx
