// The updater's own look at the signed release catalog: the engine's client
// against vqx-testservice over HTTPS on loopback, with the origins and trust
// pin of a private layout.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "crypto/sha256.h"
#include "product/build_config.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "support/testservice_process.h"
#include "updater/release_lookup.h"

namespace vqx::updater {
namespace {

class ReleaseLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp returns before the service starts and keeps the test body from running.
    if (build::kReleaseHost != "127.0.0.1") GTEST_SKIP() << "this build's release host is not loopback";
    service_ = std::make_unique<vqx::test::TestServiceProcess>(vqx::test::service_in(dir_ / "service"));
    ::setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
    layout_.trust_file = service_->trust_file();
    layout_.api_origin = service_->api_origin();
    layout_.connect_origin = service_->connect_origin();
  }

  // The package is plain text, because the lookup reads only the catalog. Naming the version in it
  // gives each version its own digest.
  void publish(const std::string& version, const std::string& minimum) {
    vqx::test::write_file(dir_ / "VQX-Agent.deb", "package bytes of " + version, 0600);
    const auto published = vqx::test::run_program(
        {vqx::test::built_program("src/testservice/vqx-testservice"),
         {"publish-release", "--data", (dir_ / "service").string(), "--package", (dir_ / "VQX-Agent.deb").string(),
          "--version", version, "--minimum", minimum},
         "",
         {}});
    ASSERT_EQ(published.exit_status, 0) << published.err;
  }

  // Turns an unexpected success into text as well, so a failed comparison shows "a release:
  // 0.4.13" instead of asking a value for its error.
  static std::string rejection(const Result<AgentRelease>& result) {
    if (result.has_value()) return "a release: " + result->version;
    return result.error().text();
  }

  vqx::test::TempDir dir_;
  std::unique_ptr<vqx::test::TestServiceProcess> service_;
  UpdaterLayout layout_;
};

TEST_F(ReleaseLookup, ReadsThePublishedAgentReleaseFromTheSignedCatalog) {
  publish("0.4.13", "0.4.0");
  const auto release = fetch_agent_release(layout_);
  ASSERT_TRUE(release.has_value()) << release.error().display();
  EXPECT_EQ(release->version, "0.4.13");
  EXPECT_EQ(release->minimum_compatible_version, "0.4.0");
  // The digest is computed here from the package file, which ties the catalog entry to the
  // published bytes.
  EXPECT_EQ(release->sha256, sha256_hex(vqx::test::read_file(dir_ / "VQX-Agent.deb")));
}

TEST_F(ReleaseLookup, NamesTheStepThatFailed) {
  // Has to run before anything is published: an empty catalog has a message of its own.
  EXPECT_EQ(rejection(fetch_agent_release(layout_)), "Updater release metadata is unavailable.");

  publish("0.4.13", "0.4.0");
  // The three faults end in the same message, so the fault name is printed to tell which one
  // failed.
  for (const char* fault : {"tampered", "expired", "untrusted-host"}) {
    vqx::test::set_service_faults(*service_, {{"release", fault}});
    EXPECT_EQ(rejection(fetch_agent_release(layout_)), "Updater could not verify signed release metadata.") << fault;
  }
  // Clears the faults so that the failures below come from their own causes.
  vqx::test::set_service_faults(*service_, {});

  // Each case alters a copy, so layout_ stays valid for the last check.
  UpdaterLayout no_pin = layout_;
  no_pin.trust_file = dir_ / "missing-trust.json";
  EXPECT_EQ(rejection(fetch_agent_release(no_pin)), "Updater trust reference is unavailable.");
  UpdaterLayout plain = layout_;
  // Plain HTTP is refused when the client is created, hence a different message from a failed
  // fetch.
  plain.api_origin = "http://127.0.0.1:27801";
  EXPECT_EQ(rejection(fetch_agent_release(plain)), "Updater could not create a trusted service client.");

  // Stopping comes last, since the cases above need a running service. An unreachable service
  // gives the same message as a catalog that fails verification.
  service_->stop();
  EXPECT_EQ(rejection(fetch_agent_release(layout_)), "Updater could not verify signed release metadata.");
}

}  // namespace
}  // namespace vqx::updater
