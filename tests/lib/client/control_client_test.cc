// The service client against a running vqx-testservice: every answer below
// comes over real TLS from the test service, its faults switched on by name.
#include "client/control_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "client/https_transport.h"
#include "client/response_admission.h"
#include "product/build_config.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "support/testservice_process.h"
#include "text/base64url.h"

namespace vqx {
namespace {

// Each test gets a new fixture and with it its own service process and folder, so a fault switched
// on in one test cannot reach the next. SSL_CERT_FILE belongs to the whole test program, so every
// SetUp points it at the CA of the service just started.
class ControlClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<test::TestServiceProcess>(test::service_in(dir_ / "service"));
    ::setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
  }

  // Builds a new client on every call, trusting the key in the service's own trust file. The
  // suffix goes onto both origins, which lets a test vary how they are written.
  ControlClient client(std::string suffix = "") {
    auto pin = ControlClient::load_trust(service_->trust_file());
    EXPECT_TRUE(pin.has_value());
    auto created = ControlClient::create(service_->api_origin() + suffix, service_->connect_origin() + suffix, *pin);
    EXPECT_TRUE(created.has_value());
    return std::move(created).value();
  }

  // The tests count on each call replacing the switches of the one before: a retry-after set for
  // one case must be gone in a later case that names none.
  void faults(const std::map<std::string, std::string>& switches) { test::set_service_faults(*service_, switches); }

  // When the request unexpectedly succeeds, a message that matches no expected error is returned,
  // so the caller's comparison fails with readable text instead of asking a good result for its
  // error.
  AgentError directory_error() {
    auto result = client().directory();
    EXPECT_TRUE(result.has_error());
    return result.has_error() ? result.error() : AgentError::message("directory verified");
  }

  // A missing policy is a success without a value, so it too ends up as the fallback message here.
  AgentError compatibility_error() {
    auto result = client().compatibility();
    EXPECT_TRUE(result.has_error());
    return result.has_error() ? result.error() : AgentError::message("policy verified");
  }

  // Declared before service_ and so destroyed after it: the folder stays in place for as long as
  // the process object that uses it.
  test::TempDir dir_;
  std::unique_ptr<test::TestServiceProcess> service_;
};

TEST_F(ControlClientTest, DirectoryAndPolicyOfTheServiceVerify) {
  auto c = client();
  const auto directory = c.directory();
  ASSERT_TRUE(directory.has_value()) << directory.error().display();
  EXPECT_TRUE(directory->relay);
  EXPECT_EQ(directory->api, service_->api_origin());
  const auto policy = c.compatibility();
  ASSERT_TRUE(policy.has_value()) << policy.error().display();
  // Two layers: the outer result says whether the request worked, the inner optional whether the
  // service has a policy at all.
  ASSERT_TRUE(policy->has_value());
  EXPECT_EQ((*policy)->products.agent.latest_version, "0.4.12");
}

TEST_F(ControlClientTest, OriginsWithTrailingSlashesReachTheSameUrls) {
  auto c = client("/");
  // The extra slash is dropped when the client is created, not merely tolerated in the URL, so the
  // origin compares equal to the plain one.
  EXPECT_EQ(c.api_origin(), service_->api_origin());
  EXPECT_TRUE(c.directory().has_value());
}

TEST_F(ControlClientTest, StatusesMapToTheirErrors) {
  struct Case {
    std::string status;
    std::optional<std::string> retry_after;
    AgentError error;
  };
  // Only 429 and 507 keep their status and the wait; the others become a network error with the
  // code in its text, so the 5 seconds of the 503 are lost. The wait is held within 1 to 120
  // seconds: 0 becomes 1 and 600 becomes 120. "+5" is read as 5, while a negative number or an
  // HTTP date counts as no wait given.
  const Case cases[] = {
      {"401", std::nullopt, AgentError::network("VQX service returned HTTP 401")},
      {"403", std::nullopt, AgentError::network("VQX service returned HTTP 403")},
      {"404", std::nullopt, AgentError::network("VQX service returned HTTP 404")},
      {"500", std::nullopt, AgentError::network("VQX service returned HTTP 500")},
      {"503", "5", AgentError::network("VQX service returned HTTP 503")},
      // Redirects are never followed: the 302 itself is the answer.
      {"302", std::nullopt, AgentError::network("VQX service returned HTTP 302")},
      {"429", "0", AgentError::service_status(429, 1)},
      {"429", "600", AgentError::service_status(429, 120)},
      {"429", "+5", AgentError::service_status(429, 5)},
      {"429", "-1", AgentError::service_status(429, std::nullopt)},
      {"429", "Wed, 21 Oct 2026 07:28:00 GMT", AgentError::service_status(429, std::nullopt)},
      {"429", std::nullopt, AgentError::service_status(429, std::nullopt)},
      {"507", "30", AgentError::service_status(507, 30)},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> switches{{"status", c.status}};
    // Without a value the switch is left out altogether, so the case tests an absent header and
    // not an empty one.
    if (c.retry_after) switches["retry-after"] = *c.retry_after;
    faults(switches);
    EXPECT_EQ(directory_error(), c.error) << c.status << " " << c.retry_after.value_or("");
  }
}

TEST_F(ControlClientTest, MissingPolicyIsLegacyButAServerErrorIsNot) {
  // Only the policy request is answered with 404 here, and that is a success with no policy in it.
  // The general status switch below shows that other failures are not taken for a missing policy.
  faults({{"compatibility", "404"}});
  const auto legacy = client().compatibility();
  ASSERT_TRUE(legacy.has_value());
  EXPECT_FALSE(legacy->has_value());
  faults({{"status", "500"}});
  EXPECT_EQ(compatibility_error(), AgentError::network("VQX service returned HTTP 500"));
}

TEST_F(ControlClientTest, BodyLimitIsInclusiveWithAndWithoutContentLength) {
  // Run both ways because a chunked answer announces no length: the limit then has to be applied
  // to the bytes as they arrive. 262,144 bytes pass and one more is refused in either form.
  for (const std::string chunked : {"0", "1"}) {
    faults({{"body-size", "262144"}, {"chunked", chunked}});
    EXPECT_TRUE(client().directory().has_value()) << "chunked " << chunked;
    faults({{"body-size", "262145"}, {"chunked", chunked}});
    EXPECT_EQ(directory_error(), AgentError::protocol(kResponseTooLarge)) << "chunked " << chunked;
  }
}

TEST_F(ControlClientTest, RefusedEnvelopesAndDirectories) {
  // An error of kind Message stands for "do not ask": the fault does not concern that request, so
  // the loop skips it.
  struct Case {
    std::string name;
    std::string value;
    AgentError directory;
    AgentError compatibility;
  };
  // Envelope faults are tried on both requests, the others only on the document they change. An
  // expired envelope is not reported as a failed verification; each document refuses it with its
  // own error, the directory as a breach of contract and the policy as an incompatible version.
  const Case cases[] = {
      {"envelope", "expired", AgentError::protocol(kDirectoryViolatesContract),
       AgentError::protocol(kVersionNotCompatible)},
      {"envelope", "bad-signature", AgentError::protocol(kPayloadDidNotVerify),
       AgentError::protocol(kPayloadDidNotVerify)},
      {"envelope", "other-key-id", AgentError::protocol(kEnvelopeNotTrusted), AgentError::protocol(kEnvelopeNotTrusted)},
      {"envelope", "not-json", AgentError::protocol(kResponseInvalid), AgentError::protocol(kResponseInvalid)},
      {"directory", "other-origins", AgentError::protocol(kDirectoryViolatesContract), AgentError::message("")},
      {"directory", "update-publication", AgentError::protocol(kDirectoryViolatesContract), AgentError::message("")},
      {"compatibility", "incompatible", AgentError::message(""), AgentError::protocol(kVersionNotCompatible)},
  };
  for (const auto& c : cases) {
    faults({{c.name, c.value}});
    if (c.directory.kind() != ErrorKind::Message) {
      EXPECT_EQ(directory_error(), c.directory) << c.value;
    }
    if (c.compatibility.kind() != ErrorKind::Message) {
      EXPECT_EQ(compatibility_error(), c.compatibility) << c.value;
    }
  }
}

TEST_F(ControlClientTest, RelayOffIsReportedNotRefused) {
  faults({{"directory", "relay-off"}});
  const auto directory = client().directory();
  ASSERT_TRUE(directory.has_value());
  // A directory without relay is a valid answer, and the client passes the flag on for its caller
  // to decide.
  EXPECT_FALSE(directory->relay);
}

TEST_F(ControlClientTest, AnotherCaFailsAsTls) {
  // The second service brings a CA of its own. The client still connects to the first one, whose
  // certificate that CA did not issue, so the handshake fails although the service is up.
  test::TestServiceProcess other(test::service_in(dir_ / "other"));
  ::setenv("SSL_CERT_FILE", other.ca_file().c_str(), 1);
  EXPECT_EQ(directory_error(), AgentError::network("tls"));
}

TEST_F(ControlClientTest, StoppedServiceFailsAsConnect) {
  // The client is created first, while the service is running; stopping it afterwards leaves a
  // valid client with nobody to connect to, which must be told apart from a TLS failure.
  auto c = client();
  service_->stop();
  const auto result = c.directory();
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error(), AgentError::network("connect"));
}

TEST_F(ControlClientTest, DelayedAnswerWithinTheLimitArrives) {
  faults({{"delay-ms", "300"}});
  EXPECT_TRUE(client().directory().has_value());
}

TEST_F(ControlClientTest, AnswerLaterThanTheRequestLimitIsATimeout) {
  // The fixed limit is 35 s; a transport with a short one shows the same path.
  HttpsClientSettings settings = HttpsClientSettings::fixed();
  // 300 ms against an answer held back for 1,500 ms, so the limit passes long before the service
  // replies.
  settings.request_timeout = std::chrono::milliseconds(300);
  auto transport = HttpsTransport::create(settings);
  ASSERT_TRUE(transport.has_value());
  auto c = ControlClient::create(service_->api_origin(), service_->connect_origin(),
                                 *ControlClient::load_trust(service_->trust_file()), std::move(transport).value());
  ASSERT_TRUE(c.has_value());
  faults({{"delay-ms", "1500"}});
  const auto result = c->directory();
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error(), AgentError::network("timeout"));
}

// A package download is bounded by its progress, not by a total time: a slow
// but steady one that outlasts a total limit arrives, one that stalls (for
// 8 s, then would finish) is abandoned once it has been too slow too long. The real bounds (no total, 30 s below 1 KiB a second) are
// scaled down here to the test service's pace.
TEST_F(ControlClientTest, APackageDownloadIsBoundedByItsProgressNotByATotalTime) {
  if (build::kReleaseHost != "127.0.0.1") GTEST_SKIP() << "the test service's releases are on 127.0.0.1";
  const std::string package(8192, 'p');  // 16 pieces, one every 50 ms
  test::write_file(dir_ / "VQX-Agent-package.deb", package);
  // Publishes into the data folder of the service that is already running, using the same program
  // as a one-off command. The package has to be in place before the catalog is fetched below.
  const auto published = test::run_program({test::built_program("src/testservice/vqx-testservice"),
                                            {"publish-release", "--data", (dir_ / "service").string(), "--package",
                                             (dir_ / "VQX-Agent-package.deb").string(), "--version", "99.0.0",
                                             "--minimum", "0.4.0"},
                                            "",
                                            {}});
  ASSERT_EQ(published.exit_status, 0) << published.err;
  const auto catalog = client().release_catalog();
  ASSERT_TRUE(catalog.has_value() && catalog.value().has_value());
  const ProductRelease release = catalog.value()->products.agent;
  const auto destination = dir_ / "updates" / "VQX-Agent-99.0.0.deb";
  // Limits belong to the transport, so each download builds a transport and a client of its own
  // around the settings under test. The release and the destination stay the same for every call.
  const auto download = [&](const HttpsClientSettings& settings) {
    auto transport = HttpsTransport::create(settings);
    EXPECT_TRUE(transport.has_value());
    auto c = ControlClient::create(service_->api_origin(), service_->connect_origin(),
                                   *ControlClient::load_trust(service_->trust_file()), std::move(transport).value());
    return c.value().download_release(release, destination);
  };

  // The settings used in production are checked for their form: no total limit and both progress
  // bounds set. The scaled copy below is made from them, so it exercises the same kind of limit.
  const HttpsClientSettings downloads = HttpsClientSettings::package_download();
  EXPECT_EQ(downloads.request_timeout.count(), 0) << "no total limit";
  EXPECT_GT(downloads.low_speed_limit, 0u);
  EXPECT_GT(downloads.low_speed_time.count(), 0);
  HttpsClientSettings by_total = HttpsClientSettings::fixed();
  by_total.request_timeout = std::chrono::milliseconds(300);
  // Copied from the package settings, so it has no total limit either; only the speed bound is
  // tightened, to under 1,024 bytes a second for 3 seconds.
  HttpsClientSettings by_progress = downloads;
  by_progress.low_speed_limit = 1024;
  by_progress.low_speed_time = std::chrono::seconds(3);

  // 16 pieces of 512 bytes at 50 ms each take about 800 ms, or some 10 KiB a second. That is well
  // past the total limit of 300 ms but far above 1,024 bytes a second, so the first download is
  // cut off and the second one arrives.
  faults({{"release", "trickle"}});
  EXPECT_EQ(download(by_total).error().kind(), ErrorKind::Network) << "a total limit cuts a steady download short";
  const auto steady = download(by_progress);
  ASSERT_TRUE(steady.has_value()) << steady.error().text();
  EXPECT_EQ(test::read_file(destination), package);

  // The stall of 8 seconds is longer than the 3 seconds allowed below the speed bound, so the
  // transfer is given up before the service would go on with it.
  faults({{"release", "stall"}});
  const auto stalled = download(by_progress);
  ASSERT_TRUE(stalled.has_error());
  EXPECT_EQ(stalled.error().kind(), ErrorKind::Network);
}

TEST(HttpsTransport, RefusesPlainHttpBeforeConnecting) {
  auto transport = HttpsTransport::create(HttpsClientSettings::fixed());
  ASSERT_TRUE(transport.has_value());
  BoundedResponse response;
  // A refused scheme must show in three ways: no failed connection is reported, no response head
  // has arrived, and the error is "request", not the "connect" that a try at port 1 would give.
  const auto failure = (*transport)->exchange(HttpRequest{"GET", "http://127.0.0.1:1/v1/directory", {}, {}}, response);
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(failure->connect_failed);
  EXPECT_FALSE(response.has_head());
  EXPECT_EQ(request_failure(*failure), AgentError::network("request"));
}

TEST_F(ControlClientTest, ConstructionChecksOriginsAndPin) {
  const auto pin = *ControlClient::load_trust(service_->trust_file());
  // Each origin is checked by itself: first an API origin without TLS, then a connect origin that
  // carries a path, each paired with a valid counterpart.
  EXPECT_EQ(ControlClient::create("http://127.0.0.1:1", service_->connect_origin(), pin).error(),
            AgentError::invalid_input(kControlOriginsInvalid));
  EXPECT_EQ(ControlClient::create(service_->api_origin(), "https://127.0.0.1:1/path", pin).error(),
            AgentError::invalid_input(kControlOriginsInvalid));
  auto bad = pin;
  bad.algorithm = "Ed448";
  EXPECT_EQ(ControlClient::create(service_->api_origin(), service_->connect_origin(), bad).error(),
            AgentError::protocol(kTrustMetadataInvalid));
  // Restored from the good pin first, so the algorithm is right again and only the public key can
  // be the cause of the refusal.
  bad = pin;
  bad.public_key = "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  EXPECT_EQ(ControlClient::create(service_->api_origin(), service_->connect_origin(), bad).error(),
            AgentError::protocol(kTrustMetadataInvalid));
}

// Adds a device to the fixture: a key pair is generated for each test and its public half
// registered as device-1. The key is a member with an initializer, so it exists before SetUp runs.
class SignedRequestTest : public ControlClientTest {
 protected:
  void SetUp() override {
    ControlClientTest::SetUp();
    test::register_service_device(*service_, "device-1", base64url_encode(key_.public_key()));
  }

  // The returned function captures this and copies the seed on every call, so it must not be used
  // after the fixture is gone. The length can only shorten the seed: 31 drops the last byte, and
  // anything above the real size changes nothing.
  SigningSeedReader seed_reader(std::size_t length = 32) const {
    return [this, length]() -> Result<SecretBytes> {
      auto seed = SecretBytes::copy_of(key_.seed().span());
      seed.truncate(std::min(length, seed.size()));
      return seed;
    };
  }

  // Sends a request with the given headers as they are, for replays and forgeries.
  AgentError raw_post(const std::string& path, const std::string& body, const SignedHeaders& headers) {
    // Goes around ControlClient, which takes a seed and signs for itself. Here the caller's
    // headers are sent untouched, so a test can repeat them or pair them with another body.
    auto transport = HttpsTransport::create(HttpsClientSettings::fixed());
    HttpRequest request{"POST", service_->connect_origin() + path, {{"Content-Type", "application/json"}}, body};
    apply_headers(request, headers);
    BoundedResponse response;
    const auto failure = (*transport)->exchange(request, response);
    // The answer passes through the same admission step as other responses, so a refusal can be
    // compared with the error texts used in the tests above.
    auto admitted = std::move(response).admit(failure);
    return admitted.has_error() ? admitted.error() : AgentError::message("accepted");
  }

  Ed25519SigningKey key_ = *Ed25519SigningKey::generate();
};

TEST_F(SignedRequestTest, SignedRequestOfAKnownDeviceIsAccepted) {
  auto c = client();
  const auto answer = c.signed_json(ServiceOrigin::Connect, "/admin/signed-probe", R"({"wait":0})", "device-1", seed_reader());
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  // The probe returns what the service saw: the device the signature was accepted for and the
  // agent's user agent string. The members are read by position, so their order matters too.
  const JsonObject& members = *answer->as_object();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(*members[0].second.as_string(), "device-1");
  EXPECT_EQ(*members[1].second.as_string(), "VQX-Agent/0.4.12-beta.1");
  EXPECT_TRUE(c.signed_json(ServiceOrigin::Api, "/admin/signed-probe", "{}", "device-1", seed_reader()).has_value());
}

TEST_F(SignedRequestTest, SeedOfTheWrongLengthIsRefusedBeforeSending) {
  // One byte short. The expected error is of the identity kind, not an HTTP 401, so the refusal is
  // the client's own and not the service's answer.
  const auto answer = client().signed_json(ServiceOrigin::Connect, "/admin/signed-probe", "{}", "device-1", seed_reader(31));
  ASSERT_TRUE(answer.has_error());
  EXPECT_EQ(answer.error(), AgentError::identity(kSigningIdentityLength));
}

TEST_F(SignedRequestTest, UnknownDeviceIsRejected) {
  // The key is the registered one; only the device id is unknown to the service.
  const auto answer = client().signed_json(ServiceOrigin::Connect, "/admin/signed-probe", "{}", "device-2", seed_reader());
  ASSERT_TRUE(answer.has_error());
  EXPECT_EQ(answer.error(), AgentError::network("VQX service returned HTTP 401"));
}

TEST_F(SignedRequestTest, ReplayedNonceIsRejected) {
  const auto headers = *signed_headers(key_, "device-1", "POST", "/admin/signed-probe", "{}", utc_now());
  // The first post has to be accepted, otherwise the second refusal would prove nothing. The two
  // requests are identical, so only the nonce having been used can tell them apart.
  EXPECT_EQ(raw_post("/admin/signed-probe", "{}", headers), AgentError::message("accepted"));
  EXPECT_EQ(raw_post("/admin/signed-probe", "{}", headers), AgentError::network("VQX service returned HTTP 401"));
}

TEST_F(SignedRequestTest, BodyOtherThanTheSignedOneIsRejected) {
  const auto headers = *signed_headers(key_, "device-1", "POST", "/admin/signed-probe", "{}", utc_now());
  // Both bodies are the same JSON value and differ by one space: the signature covers the bytes as
  // sent, not their meaning.
  EXPECT_EQ(raw_post("/admin/signed-probe", "{ }", headers), AgentError::network("VQX service returned HTTP 401"));
}

TEST_F(SignedRequestTest, TimestampOutsideTheWindowIsRejected) {
  UtcTime stale = utc_now();
  // The headers are signed for the old time, so they are consistent in themselves and only their
  // age, one hour, is wrong.
  stale.seconds -= 3600;
  const auto headers = *signed_headers(key_, "device-1", "POST", "/admin/signed-probe", "{}", stale);
  EXPECT_EQ(raw_post("/admin/signed-probe", "{}", headers), AgentError::network("VQX service returned HTTP 401"));
}

}  // namespace
}  // namespace vqx
