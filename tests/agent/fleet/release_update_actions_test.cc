// The release steps of fleet commands against a running vqx-testservice that
// publishes (or not) a signed release catalog, and the update worker program
// with the installer of this build.
#include "agent/fleet/release_update_actions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "agent/fleet/fleet_update_steps.h"
#include "agent/fleet/pending_fleet_update.h"
#include "agent/update/update_client.h"
#include "protocol/release_catalog.h"
#include "protocol/trust_pin.h"
#include "state/state_directory.h"
#include "support/enrolled_agent.h"
#include "support/error_printing.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "support/testservice_process.h"

namespace vqx::fleet {
namespace {

namespace fs = std::filesystem;

// Runs the check and install steps against a real test service whose signed catalog is published
// anew for each situation. A check only fills the release fields of the result, while an install
// of a newer release also writes the pending record and calls the launcher, which is a counter
// here. The remaining tests take a stored failure further: one tries to report it with a changed
// trust pin, the other runs the real worker program and reads back what it recorded.
const std::string kEngine(build::kAgentVersion);
const std::string kNotPublished(update::kReleaseNotPublished);

// Members are built in the order of their declaration: dir_ comes first because the service and
// the paths lie inside it, and it is destroyed last, after the service has stopped using it. The
// launcher held by actions_ captures this and reads launches_ and paths_ when it is called.
class ReleaseSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The release host is fixed when the agent is built. With any other host the steps would not
    // reach the local service, so the tests are skipped instead of failing.
    if (build::kReleaseHost != "127.0.0.1") GTEST_SKIP() << "the test service's releases are on 127.0.0.1";
    ::setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
    fs::create_directories(paths_.state_directory.root());
  }

  ControlClient client() const {
    return ControlClient::create(service_->api_origin(), service_->connect_origin(),
                                 ControlClient::load_trust(service_->trust_file()).value())
        .value();
  }

  // Publishes through the service's own program, so the catalog is signed as the client expects.
  // The package is a dummy, since these steps read only the catalog. The default minimum of 0.4.0
  // is low enough for the running version to update.
  void publish(const std::string& version, const std::string& minimum = "0.4.0") const {
    const fs::path package = dir_ / "VQX-Agent-package.deb";
    test::write_file(package, "a package the fleet steps never download");
    const auto published = test::run_program({test::built_program("src/testservice/vqx-testservice"),
                                              {"publish-release", "--data", (dir_ / "service").string(), "--package",
                                               package.string(), "--version", version, "--minimum", minimum},
                                              "",
                                              {}});
    // A failed ASSERT leaves only this helper; the calling test carries on with whatever was
    // published before.
    ASSERT_EQ(published.exit_status, 0) << published.err;
  }

  Result<std::string> check() {
    // Starting from an empty result keeps release fields of an earlier call from passing for those
    // of this one.
    result_ = FleetResult{};
    auto c = client();
    return actions_.check_update(c, result_);
  }

  // The default id makes repeated calls the same order; passing another id makes a competing one.
  // The order has no version, because the step takes it from the catalog.
  Result<std::string> install(std::string command_id = "cmd_0123456789abcdef01234567") {
    result_ = FleetResult{};
    PendingFleetCommand order;
    order.command.command_id = std::move(command_id);
    order.command.repository_id = "repo_1";
    order.command.action = std::string(kActionInstallUpdate);
    order.event_id = "evt_0123456789abcdef01234567";
    order.sender.device_id = "dev_target0123456789abcdef";
    auto c = client();
    return actions_.install_update(c, paths_, order, result_);
  }

  std::optional<PendingFleetUpdate> pending() const { return load_pending_update(paths_.state_directory).value(); }

  test::TempDir dir_;
  std::unique_ptr<test::TestServiceProcess> service_ =
      std::make_unique<test::TestServiceProcess>(test::service_in(dir_ / "service"));
  daemon::DaemonPaths paths_{dir_ / "state", dir_ / "trust-v1.json"};
  int launches_ = 0;
  // Returning 0 reports a worker as launched although none runs, so an accepted record stays
  // accepted for the rest of the test.
  ReleaseUpdateActions actions_{kEngine, [this](const fs::path& state, const fs::path& trust) -> Result<int> {
                                  ++launches_;
                                  EXPECT_EQ(state, paths_.state_directory.root());
                                  EXPECT_EQ(trust, paths_.trust_file);
                                  return 0;
                                }};
  FleetResult result_;
};

TEST_F(ReleaseSteps, CheckUpdateReportsWhatTheSignedCatalogOffers) {
  // Before the first publish both steps must end with the same error.
  EXPECT_EQ(check().error(), AgentError::protocol(kNotPublished));
  EXPECT_EQ(install().error(), AgentError::protocol(kNotPublished));

  // An update is available only if the release is newer than the running version and its minimum
  // is not above it. In the last case 0.5.0 is newer but asks for at least 0.4.13, so it is not
  // offered, although latest_version still names it.
  const struct {
    std::string version;
    std::string minimum;
    std::string message;
    bool available;
  } cases[] = {
      {"0.5.0", "0.4.0", "Compatible Agent update 0.5.0 is available.", true},
      {kEngine, "0.4.0", "The Agent is current and compatible.", false},
      {"0.4.0", "0.4.0", "The Agent is current and compatible.", false},
      {"0.5.0", "0.4.13", "The Agent is current and compatible.", false},  // too old to update to it
  };
  for (const auto& c : cases) {
    publish(c.version, c.minimum);
    const auto checked = check();
    ASSERT_TRUE(checked.has_value()) << c.version << ": " << checked.error().display();
    EXPECT_EQ(checked.value(), c.message) << c.version;
    EXPECT_EQ(result_.latest_version, c.version);
    EXPECT_EQ(result_.update_available, c.available) << c.version;
    EXPECT_EQ(result_.status, "") << "only the release fields change";
  }

  // A catalog the engine refuses ends both steps with its error, unchanged.
  publish("0.5.0");
  // The catalog published just before is a good offer, so the expired metadata alone causes the
  // refusal. The result keeps no version from it and no record is written.
  test::set_service_faults(*service_, {{"release", "expired"}});
  EXPECT_EQ(check().error(), AgentError::protocol(kReleaseMetadataInvalid));
  EXPECT_FALSE(result_.latest_version.has_value());
  EXPECT_EQ(install().error(), AgentError::protocol(kReleaseMetadataInvalid));
  EXPECT_FALSE(pending().has_value());
}

TEST_F(ReleaseSteps, InstallUpdateAcceptsOnlyANewerReleaseAndLaunchesItsWorkerOnce) {
  // Offering the version that already runs is a success, not an error: there is nothing to
  // install, so neither a record nor a launch follows.
  publish(kEngine);
  const auto running = install();
  ASSERT_TRUE(running.has_value()) << running.error().display();
  EXPECT_EQ(running.value(), "Agent " + kEngine + " is already installed and running; no additional update is needed.");
  EXPECT_EQ(result_.current_version, kEngine);
  EXPECT_EQ(result_.latest_version, kEngine);
  EXPECT_FALSE(result_.update_available);

  // An older release and one whose minimum is above the running version are refused with the same
  // error. The checks below cover all three offers so far: none left a record or called the
  // launcher.
  publish("0.4.0");
  EXPECT_EQ(install().error(), AgentError::invalid_input(kUpdateNotForwardCompatible));
  publish("0.5.0", "0.4.13");
  EXPECT_EQ(install().error(), AgentError::invalid_input(kUpdateNotForwardCompatible));
  EXPECT_FALSE(pending().has_value());
  EXPECT_EQ(launches_, 0);

  publish("0.5.0");
  // The second delivery must get the same answer as the first, accepted status and release fields
  // included, although the record already exists by then.
  for (int delivery = 0; delivery < 2; ++delivery) {
    const auto accepted = install();
    ASSERT_TRUE(accepted.has_value()) << accepted.error().display();
    EXPECT_EQ(accepted.value(), "Agent update 0.5.0 was accepted. Version " + kEngine +
                                    " remains active until the verified installation restarts the Agent.");
    EXPECT_EQ(result_.status, "accepted");
    EXPECT_EQ(result_.latest_version, "0.5.0");
    EXPECT_TRUE(result_.update_available);
  }
  EXPECT_EQ(launches_, 1) << "the same order delivered again launches nothing";
  const auto record = pending();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->phase, "accepted");
  EXPECT_EQ(record->expected_version, "0.5.0");
  EXPECT_EQ(record->command_id, "cmd_0123456789abcdef01234567");
  EXPECT_EQ(record->target_device_id, "dev_target0123456789abcdef");

  // The release is the same, but another command id makes it a different order, and the record of
  // the first one blocks it.
  EXPECT_EQ(install("cmd_another0123456789abcdef").error(), AgentError::invalid_input(kAnotherUpdateInProgress));
}

TEST_F(ReleaseSteps, AReleaseVersionAResultCannotCarryIsRefused) {
  // The version has 66 bytes: six for "0.5.0-" and 60 for the suffix. A pending record already
  // refuses 65, and both steps turn it down before they fill in the result.
  publish("0.5.0-" + std::string(60, 'x'));
  EXPECT_EQ(check().error(), AgentError::protocol(kReleaseMetadataInvalid));
  EXPECT_FALSE(result_.latest_version.has_value());
  EXPECT_EQ(install().error(), AgentError::protocol(kReleaseMetadataInvalid));
}

// The restarted daemon's report of an update's outcome opens its client like
// every other enrolled path: a trust pin replaced since enrollment (between
// two heartbeats) is refused before the secret store or the service is used.
TEST_F(ReleaseSteps, TheOutcomeReportRefusesATrustPinOfAnotherEnrollment) {
  // Enrollment comes first, so the agent's configuration belongs to the service's original trust;
  // the pin is changed only afterwards.
  const auto agent = test::enroll_agent(*service_, paths_.state_directory.root(), dir_ / "secrets");
  PendingFleetUpdate update;
  update.command_id = "cmd_0123456789abcdef01234567";
  update.event_id = "evt_0123456789abcdef01234567";
  update.repository_id = agent.config.repository_id;
  update.target_device_id = "dev_target0123456789abcdef";
  // A version that is not the running one, with a failed phase and an error, gives update_report
  // an outcome to deliver. If it matched the running version, the update would count as completed.
  update.expected_version = "99.0.0";
  update.requested_at = format_rfc3339(utc_now());
  update.updated_at = update.requested_at;
  update.phase = std::string(kPhaseFailed);
  update.error = "The download failed.";
  ASSERT_TRUE(save_pending_update(paths_.state_directory, update).has_value());

  std::string pin = test::read_file(service_->trust_file());
  const auto key_id = pin.find("vqx-test-");
  ASSERT_NE(key_id, std::string::npos);
  // The replacement has the same nine bytes in length, so the pin keeps its form and differs only
  // in its key id. The expected error is therefore a mismatch and not a malformed pin.
  pin.replace(key_id, 9, "vqx-else-");
  test::write_file(paths_.trust_file, pin, 0644);

  int stores_opened = 0;
  Env env;
  // Counts how often the store is opened. The count must stay 0, which proves that the pin is
  // compared before any secret is read.
  env.use_secret_store([&]() -> Result<std::unique_ptr<SecretStore>> {
    ++stores_opened;
    return test::secret_store_in(dir_ / "secrets");
  });
  FleetUpdateSteps steps(env, FleetUpdateOptions{.updater_socket = {}, .engine_version = std::string(kEngine)});
  EXPECT_EQ(steps.update_report(paths_).error(), AgentError::protocol(kTrustPinMismatch));
  EXPECT_EQ(stores_opened, 0);
  // The record is the only memory of the outcome, so a refused report must not remove it; a later
  // attempt can still deliver it.
  EXPECT_TRUE(pending().has_value()) << "the outcome is still owed";
}

// The worker program with this build's installer: a download that cannot even
// start (no trust pin) is recorded as the update's failure, cleaned as the
// daemon will report it.
TEST(FleetUpdateWorkerProgram, RecordsTheFailureOfTheDownloadItRan) {
  test::TempDir dir;
  PendingFleetUpdate update;
  update.command_id = "cmd_0123456789abcdef01234567";
  update.event_id = "evt_0123456789abcdef01234567";
  update.repository_id = "repo_1";
  update.target_device_id = "dev_target0123456789abcdef";
  update.expected_version = "0.5.0";
  update.requested_at = format_rfc3339(utc_now());
  update.updated_at = update.requested_at;
  ASSERT_TRUE(save_pending_update(dir / "state", update).has_value());

  // Home and state folders inside the temporary directory keep the program away from those of the
  // user who runs the test.
  const std::map<std::string, std::string> environment{{"HOME", (dir / "home").string()},
                                                       {"XDG_STATE_HOME", (dir / "xdg").string()}};
  const std::string missing_trust = (dir / "no-trust-v1.json").string();
  const auto worker = test::run_program({test::built_program("src/agent/vqx-agent"),
                                         {"fleet-update-worker", "--state", (dir / "state").string(), "--trust",
                                          missing_trust},
                                         "",
                                         environment});
  // Exit status 0 and no output although the download failed: for the worker, a failure that is
  // safely recorded is a success, and the record is the place to look for it.
  EXPECT_EQ(worker.exit_status, 0) << worker.err;
  EXPECT_EQ(worker.out, "");
  EXPECT_EQ(worker.err, "");

  // Runs the same download directly with the same missing trust file to obtain its error output.
  // The recorded text must equal that output after cleaning, so the test need not repeat the
  // message itself.
  const auto download = test::run_program(
      {test::built_program("src/agent/vqx-agent"), {"download-update", "--trust", missing_trust}, "", environment});
  ASSERT_NE(download.exit_status, 0);
  const auto recorded = load_pending_update(dir / "state").value();
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->phase, "failed");
  EXPECT_EQ(recorded->error, update_failure_text(download.err));
  // Checked separately because the comparison above uses update_failure_text on both sides and
  // would not notice if the prefix were kept.
  EXPECT_FALSE(recorded->error->starts_with("VQX Agent:"));
}

}  // namespace
}  // namespace vqx::fleet
