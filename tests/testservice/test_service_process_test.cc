// vqx-testservice as a program: its start lines, its lasting identity, its
// private key files, faults set at start, and a clean stop.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client/control_client.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/testservice_process.h"

namespace vqx {
namespace {

// A client needs two things from the service: its CA, passed through SSL_CERT_FILE, and its trust
// pin. The variable holds for the whole test process, so each call points it at the service given
// last. A trust file that does not load is not handled here.
ControlClient client_for(const test::TestServiceProcess& service) {
  ::setenv("SSL_CERT_FILE", service.ca_file().c_str(), 1);
  return std::move(ControlClient::create(service.api_origin(), service.connect_origin(),
                                         *ControlClient::load_trust(service.trust_file())))
      .value();
}

TEST(TestServiceProgram, ServesOnLoopbackAndStopsCleanlyOnSigterm) {
  test::TempDir dir;
  test::TestServiceProcess service(test::service_in(dir / "data"));
  // With start position 0, rfind only tries the very beginning, so a result of 0 means the origin
  // starts with this prefix. Host and scheme are the same for both origins, which leaves the port
  // to tell them apart.
  EXPECT_EQ(service.api_origin().rfind("https://127.0.0.1:", 0), 0u);
  EXPECT_EQ(service.connect_origin().rfind("https://127.0.0.1:", 0), 0u);
  EXPECT_NE(service.api_origin(), service.connect_origin());
  EXPECT_TRUE(client_for(service).directory().has_value());
  // The 0 is the program's own exit status, so it must end in good order when asked to stop.
  EXPECT_EQ(service.stop(), 0);
}

TEST(TestServiceProgram, RestartServesTheSameIdentity) {
  test::TempDir dir;
  std::string first_trust;
  {
    // The inner scope ends this process before the next one opens the same data directory; only
    // the text of its trust file is carried over.
    test::TestServiceProcess service(test::service_in(dir / "data"));
    first_trust = test::read_file(service.trust_file());
  }
  test::TestServiceProcess service(test::service_in(dir / "data"));
  EXPECT_EQ(test::read_file(service.trust_file()), first_trust);
  // The old CA and pin still verify the restarted service.
  EXPECT_TRUE(client_for(service).directory().has_value());
}

TEST(TestServiceProgram, KeyFilesArePrivateAndTheTrustPinLoads) {
  test::TempDir dir;
  test::TestServiceProcess service(test::service_in(dir / "data"));
  for (const char* name : {"ca-key.pem", "server-key.pem", "service-signing-key.json"}) {
    EXPECT_EQ(test::file_mode(dir / "data" / name), 0600u) << name;
  }
  const auto pin = ControlClient::load_trust(service.trust_file());
  ASSERT_TRUE(pin.has_value());
  EXPECT_EQ(pin->schema, "vqx.service-trust.v1");
  EXPECT_EQ(pin->algorithm, "Ed25519");
  // A 32-byte key has 256 bits; at 6 bits a character, base64url without padding needs 43
  // characters.
  EXPECT_EQ(pin->public_key.size(), 43u);
}

TEST(TestServiceProgram, FaultsGivenAtStartApply) {
  test::TempDir dir;
  auto options = test::service_in(dir / "data");
  // Faults go into the options before the process is created, since they are part of its start.
  options.faults = {"compatibility=404"};
  test::TestServiceProcess service(options);
  const auto policy = client_for(service).compatibility();
  ASSERT_TRUE(policy.has_value());
  // There are two layers: the call itself succeeded, but the policy inside is empty. The client
  // thus takes a 404 here as "no policy published" and not as an error.
  EXPECT_FALSE(policy->has_value());
}

TEST(TestServiceProgram, BadArgumentsPrintUsage) {
  const auto program = test::built_program("src/testservice/vqx-testservice");
  // The cases run from no command at all to a port above 65535 and an unknown fault name. Each
  // must be refused before serving begins, because run_program waits for the program to end.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"serve"}, {"serve", "--data"},
                                               {"serve", "--data", "/tmp/x", "--api-port", "70000"},
                                               {"serve", "--data", "/tmp/x", "--fault", "nothing"}}) {
    const auto result = test::run_program({program, args, "", {}});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find("usage: vqx-testservice serve"), std::string::npos);
  }
}

}  // namespace
}  // namespace vqx
