// Listing authorized targets and announcing presence against a running
// vqx-testservice, and the choice of a transfer's target.
#include "client/targets.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "client/control_client.h"
#include "protocol/presence_capabilities.h"
#include "protocol/rendezvous_ciphertext.h"
#include "support/enrolled_agent.h"
#include "support/error_printing.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "support/testservice_process.h"

namespace vqx {
namespace {

// Sets only the device id, the field these selection tests compare; the rest keeps its defaults.
TargetPeer listed(std::string id) {
  TargetPeer peer;
  peer.credential.device_id = std::move(id);
  return peer;
}

TEST(SelectTarget, NamedTargetMustBeListed) {
  const std::vector<TargetPeer> two = {listed("dev_a"), listed("dev_b")};
  // The second argument is the target named by option, the third the stored preference. Either is
  // enough alone, but both are looked up in the list and never taken on trust.
  EXPECT_EQ(select_target(two, "dev_b", std::nullopt)->credential.device_id, "dev_b");
  EXPECT_EQ(select_target(two, std::nullopt, "dev_a")->credential.device_id, "dev_a");
  // The option wins over the preference, and is not replaced by it when unknown.
  EXPECT_EQ(select_target(two, "dev_b", "dev_a")->credential.device_id, "dev_b");
  // The preferred dev_a is listed and would work, yet the call fails: falling back would send a
  // transfer to a target the user did not name.
  EXPECT_EQ(select_target(two, "dev_c", "dev_a").error(), AgentError::protocol(kSelectedTargetNotAuthorized));
}

// Without a name the list decides: no entry and several entries are separate errors, so the user
// can be told whether to add a target or to choose one.
TEST(SelectTarget, WithoutANameOnlyASingleTargetIsChosen) {
  EXPECT_EQ(select_target({}, std::nullopt, std::nullopt).error(), AgentError::protocol(kNoActiveTarget));
  EXPECT_EQ(select_target({listed("dev_a")}, std::nullopt, std::nullopt)->credential.device_id, "dev_a");
  // Readiness does not matter: two listed targets need a choice even if one is offline.
  auto offline = listed("dev_b");
  offline.ready = false;
  auto online = listed("dev_a");
  online.ready = true;
  EXPECT_EQ(select_target({online, offline}, std::nullopt, std::nullopt).error(), AgentError::protocol(kSeveralTargets));
}

class Targets : public ::testing::Test {
 protected:
  // The environment variable must be set before a client opens a connection, since the service's
  // certificate is signed by its own CA.
  void SetUp() override {
    service_ = std::make_unique<test::TestServiceProcess>(test::service_in(service_dir_));
    ::setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
  }

  // Call this after SetUp, which starts the service. Tests that need a target in the list add it
  // with a separate command.
  void enroll() { agent_ = test::enroll_agent(*service_, dir_ / "state", dir_ / "secrets"); }

  Result<std::vector<TargetPeer>> targets() {
    auto client = test::service_client(*service_);
    return client.targets(agent_.config.identity(), *agent_.store);
  }

  AgentError targets_error() {
    auto result = targets();
    EXPECT_TRUE(result.has_error());
    // The placeholder keeps a wrongly successful listing from being asked for an error it does not
    // have; the comparison in the test then fails as well.
    return result.has_error() ? result.error() : AgentError::message("listed");
  }

  // What the target sees of its agents, asked with the target's own signing key.
  PeersResponse peers_seen_by(const std::string& target) {
    auto client = test::service_client(*service_);
    const std::string seed = test::read_file(service_dir_ / "targets" / target / "signing-seed");
    // Handed over as a callable that yields the seed, which lets the request be signed as the
    // target instead of as the enrolled agent.
    const auto read_seed = [&] {
      return Result<SecretBytes>(SecretBytes::copy_of({reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()}));
    };
    auto document = client.signed_json(ServiceOrigin::Api, "/v1/peers", "{}", target, read_seed);
    EXPECT_TRUE(document.has_value());
    // The document is taken to be valid here; a response that does not parse is a broken test
    // setup, not a case under test.
    return *PeersResponse::from_json(*document);
  }

  test::TempDir dir_;
  std::filesystem::path service_dir_ = dir_ / "service";
  std::unique_ptr<test::TestServiceProcess> service_;
  test::EnrolledAgent agent_;
};

TEST_F(Targets, RepositoryWithoutTargetsListsNone) {
  enroll();
  const auto list = targets();
  ASSERT_TRUE(list.has_value()) << list.error().display();
  EXPECT_TRUE(list->empty());
}

TEST_F(Targets, SimulatedTargetIsListedReadyWithItsCapabilities) {
  // The command prints the new target's device id, which the listing must show again.
  const std::string target = test::run_service_command("add-target", service_dir_);
  enroll();
  const auto list = targets();
  ASSERT_TRUE(list.has_value()) << list.error().display();
  ASSERT_EQ(list->size(), 1u);
  const TargetPeer& peer = list->front();
  EXPECT_EQ(peer.credential.device_id, target);
  // The repository comes from the agent's own configuration, so a target of another repository
  // would not match.
  EXPECT_EQ(peer.credential.repository_id, agent_.config.repository_id);
  EXPECT_TRUE(peer.ready);
  EXPECT_EQ(peer.version, "0.4.12");
  EXPECT_TRUE(peer.supports_paged_inventory);
  EXPECT_TRUE(peer.supports_segmented_manifest);
}

TEST_F(Targets, ListWithAnyPeerBeyondTheRepositoryAuthorityFailsAsAWhole) {
  test::run_service_command("add-target", service_dir_);
  enroll();
  const std::pair<std::string, AgentError> cases[] = {
      {"agent-peer", AgentError::protocol(kPeerExceedsAuthority)},
      {"foreign-tenant", AgentError::protocol(kPeerExceedsAuthority)},
      {"other-repository", AgentError::protocol(kPeerExceedsAuthority)},
      {"expired-credential", AgentError::protocol(kPeerExceedsAuthority)},
      {"bad-encryption-key", AgentError::protocol(kEncryptionKeyLength)},
  };
  // One bad peer makes the whole call fail. The list is not shortened to the good entries, so a
  // caller cannot mistake a partial answer for a complete one. Each round replaces the fault of
  // the one before.
  for (const auto& [fault, error] : cases) {
    test::set_service_faults(*service_, {{"peers", fault}});
    EXPECT_EQ(targets_error(), error) << fault;
  }
}

TEST_F(Targets, TargetWithoutAFreshCompletePresenceIsListedButNotReady) {
  test::run_service_command("add-target", service_dir_);
  enroll();
  // A target that is not ready stays in the list, so it can still be chosen or shown. The expired
  // and not-ready shapes still carry a presence whose capabilities are read; with the presence
  // absent there are none, so paged inventory reads as unsupported.
  for (const std::string shape : {"expired", "absent", "not-ready"}) {
    test::set_service_faults(*service_, {{"target-presence", shape}});
    const auto list = targets();
    ASSERT_TRUE(list.has_value()) << shape;
    ASSERT_EQ(list->size(), 1u) << shape;
    EXPECT_FALSE(list->front().ready) << shape;
    EXPECT_EQ(list->front().supports_paged_inventory, shape != "absent") << shape;
  }
}

TEST_F(Targets, TargetVersionIsCheckedAgainstThePublishedPolicyOnly) {
  test::run_service_command("add-target", service_dir_);
  enroll();
  // An empty version is incompatible as long as the service publishes a policy to measure it
  // against.
  test::set_service_faults(*service_, {{"target-version", ""}});
  EXPECT_EQ(targets_error(), AgentError::protocol(kTargetVersionIncompatible));
  // When the compatibility document answers 404 there is no policy, the check is skipped, and the
  // same empty version is listed as it stands.
  test::set_service_faults(*service_, {{"target-version", ""}, {"compatibility", "404"}});
  const auto legacy = targets();
  ASSERT_TRUE(legacy.has_value()) << legacy.error().display();
  EXPECT_EQ(legacy->front().version, "");
}

TEST_F(Targets, PresenceAnnouncementReachesTheTargetsOfTheRepository) {
  const std::string target = test::run_service_command("add-target", service_dir_);
  enroll();
  auto client = test::service_client(*service_);
  // Both values lie just outside the accepted range; the announcement below uses 15, the lowest
  // one allowed.
  for (const std::uint32_t interval : {14u, 10081u}) {
    EXPECT_EQ(client.announce_with_progress(agent_.config.device_id, *agent_.store, interval, std::nullopt, std::nullopt).error(),
              AgentError::invalid_input(kAnnounceIntervalInvalid));
  }
  PresenceProgress progress;
  progress.phase = "scanning";
  progress.source_index = 1;
  progress.source_count = 1;
  ASSERT_TRUE(client.announce_with_progress(agent_.config.device_id, *agent_.store, 15, progress, 42).has_value());

  // Read back as the target and not as the agent, so this covers the way through the service and
  // not just the answer to the announcement.
  const auto seen = peers_seen_by(target);
  ASSERT_EQ(seen.peers.size(), 1u);
  ASSERT_TRUE(seen.peers[0].presence.has_value());
  EXPECT_EQ(seen.peers[0].presence->device_id, agent_.config.device_id);
  // The expected list is built by the product's own function from the values announced above. The
  // test therefore shows that they arrive unchanged, not how each one is spelled.
  EXPECT_EQ(seen.peers[0].presence->capabilities,
            agent_presence_capabilities(false, 15, progress, 42));
  EXPECT_TRUE(seen.peers[0].presence->endpoints.empty());
}

}  // namespace
}  // namespace vqx
