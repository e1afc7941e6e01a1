// What the service's routes refuse: bodies that are not exactly what a
// conforming device writes, unsigned or foreign requests, unknown events.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client/control_client.h"
#include "client/https_transport.h"
#include "client/response_admission.h"
#include "support/enrolled_agent.h"
#include "support/error_printing.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "support/testservice_process.h"
#include "text/base64url.h"

namespace vqx {
namespace {

// Each test gets a service with its own data folder and one registered device. Requests go out in
// two ways: unsigned ones are reduced to their HTTP status, signed ones keep the client's parsed
// value or error.
class Routes : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<test::TestServiceProcess>(test::service_in(dir_ / "data"));
    ::setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
    // The service is given only the public half; key_ keeps the seed with which signed_post signs
    // as this device.
    test::register_service_device(*service_, "device-1", base64url_encode(key_.public_key()));
  }

  // The status of an unsigned POST.
  std::uint16_t unsigned_status(ServiceOrigin origin, const std::string& path, std::string body) {
    auto transport = HttpsTransport::create(HttpsClientSettings::fixed()).value();
    const std::string& base = origin == ServiceOrigin::Api ? service_->api_origin() : service_->connect_origin();
    HttpRequest request{"POST", base + path, {{"Content-Type", "application/json"}}, std::move(body)};
    BoundedResponse response;
    (void)transport->exchange(request, response);
    // Zero is no HTTP status, so an exchange that brought no response head fails the comparison
    // instead of passing for a refusal.
    return response.has_head() ? response.head().status : 0;
  }

  // The outcome of a request signed by the registered "device-1".
  Result<JsonValue> signed_post(ServiceOrigin origin, const std::string& path, const std::string& body) {
    auto client = test::service_client(*service_);
    // The client asks for the seed through a callback and gets a copy, so key_ stays usable for
    // the next request.
    return client.signed_json(origin, path, body, "device-1",
                              [this] { return Result<SecretBytes>(SecretBytes::copy_of(key_.seed().span())); });
  }

  // Builds the whole error expected for a status, so a comparison covers more than the number:
  // http(400) carries the text "VQX service returned HTTP 400".
  static AgentError http(int status) { return AgentError::network("VQX service returned HTTP " + std::to_string(status)); }

  // Declared before the service, so it is destroyed after it and the data folder outlives the
  // process that uses it.
  test::TempDir dir_;
  std::unique_ptr<test::TestServiceProcess> service_;
  Ed25519SigningKey key_ = *Ed25519SigningKey::generate();
};

TEST_F(Routes, EnrollmentAcceptsOnlyTheExactRequestForm) {
  // One invitation serves the whole test, so the later 200 also shows that the refusals before it
  // did not use it up.
  const std::string invitation = test::issue_service_invitation(*service_);
  // Another key than the registered device's: one key belongs to one device.
  const std::string signing = base64url_encode(Ed25519SigningKey::generate()->public_key());
  const std::string encryption = base64url_encode(std::vector<std::uint8_t>(32, 9));
  // Members are in alphabetical order without spaces. That is the exact form the route accepts, so
  // each case below can change one thing.
  const auto body = [&](std::string_view inv, std::string_view sign, std::string_view role) {
    return R"({"encryptionPublicKey":")" + encryption + R"(","invitation":")" + std::string(inv) +
           R"(","platform":"macos","role":")" + std::string(role) + R"(","signingPublicKey":")" + std::string(sign) +
           R"("})";
  };
  // The space goes in right after the opening brace: still the same JSON value, but no longer the
  // same bytes.
  EXPECT_EQ(unsigned_status(ServiceOrigin::Api, "/v1/enroll", body(invitation, signing, "agent").insert(1, " ")), 400);
  // "AAAA" is valid base64url but decodes to three bytes, while an Ed25519 public key has 32.
  EXPECT_EQ(unsigned_status(ServiceOrigin::Api, "/v1/enroll", body(invitation, "AAAA", "agent")), 400);
  EXPECT_EQ(unsigned_status(ServiceOrigin::Api, "/v1/enroll", body(invitation, signing, "admin")), 400);
  EXPECT_EQ(unsigned_status(ServiceOrigin::Api, "/v1/enroll", body(std::string(40, 'z'), signing, "agent")), 401);
  // "target" is a known role, unlike "admin", so the form passes and the answer is 401 because the
  // invitation does not cover it.
  EXPECT_EQ(unsigned_status(ServiceOrigin::Api, "/v1/enroll", body(invitation, signing, "target")), 401);
  EXPECT_EQ(unsigned_status(ServiceOrigin::Api, "/v1/enroll", body(invitation, signing, "agent")), 200);
  // The same bytes that were just accepted are now refused, because the invitation has been spent.
  EXPECT_EQ(unsigned_status(ServiceOrigin::Api, "/v1/enroll", body(invitation, signing, "agent")), 401);
}

TEST_F(Routes, SignedRoutesRefuseUnsignedRequests) {
  EXPECT_EQ(unsigned_status(ServiceOrigin::Connect, "/v1/rendezvous/poll", R"({"waitSeconds":0})"), 401);
  EXPECT_EQ(unsigned_status(ServiceOrigin::Connect, "/v1/rendezvous/ack", R"({"eventIds":["evt_1"]})"), 401);
  // The body is an empty object, yet the answer is 401 and not 400: the missing signature decides
  // before the form does.
  EXPECT_EQ(unsigned_status(ServiceOrigin::Connect, "/v1/rendezvous/offer", "{}"), 401);
  EXPECT_EQ(unsigned_status(ServiceOrigin::Api, "/v1/peers", "{}"), 401);
  EXPECT_EQ(unsigned_status(ServiceOrigin::Api, "/v1/presence", "{}"), 401);
}

TEST_F(Routes, SignedBodiesMustHaveTheirExactForm) {
  const std::pair<std::string, std::string> refused[] = {
      {"/v1/rendezvous/poll", R"({"waitSeconds":26})"},
      {"/v1/rendezvous/poll", R"({ "waitSeconds": 0 })"},
      {"/v1/rendezvous/poll", R"({"waitSeconds":0,"more":1})"},
      {"/v1/rendezvous/ack", R"({"eventIds":[]})"},
      {"/v1/rendezvous/offer", R"({"toDeviceId":"dev_x"})"},
  };
  for (const auto& [path, body] : refused) {
    EXPECT_EQ(signed_post(ServiceOrigin::Connect, path, body).error(), http(400)) << path << " " << body;
  }
  EXPECT_EQ(signed_post(ServiceOrigin::Api, "/v1/peers", "{ }").error(), http(400));
  std::string many = R"({"capabilities":[)";
  // Builds "c0" to "c32", 33 names with a comma before each but the first. The body is otherwise
  // in the accepted form, so the number of names is what gets it refused.
  for (int i = 0; i < 33; ++i) many += std::string(i ? "," : "") + "\"c" + std::to_string(i) + "\"";
  EXPECT_EQ(signed_post(ServiceOrigin::Api, "/v1/presence", many + R"(],"endpoints":[]})").error(), http(400));
  // The same two members as in the accepted body below, only in the other order.
  EXPECT_EQ(signed_post(ServiceOrigin::Api, "/v1/presence", R"({"endpoints":[],"capabilities":["a"]})").error(),
            http(400));
  EXPECT_TRUE(signed_post(ServiceOrigin::Api, "/v1/presence", R"({"capabilities":["a"],"endpoints":[]})").has_value());
}

TEST_F(Routes, EmptyPollHonoursAShortWaitAndAcknowledgingUnknownEventsFails) {
  const auto polled = signed_post(ServiceOrigin::Connect, "/v1/rendezvous/poll", R"({"waitSeconds":1})");
  ASSERT_TRUE(polled.has_value()) << polled.error().display();
  const auto response = RendezvousPollResponse::from_json(*polled);
  ASSERT_TRUE(response.has_value());
  EXPECT_TRUE(response->events.empty());
  // The id is well formed, so the body passes and the answer is 404, unlike the 400 for an empty
  // list.
  EXPECT_EQ(signed_post(ServiceOrigin::Connect, "/v1/rendezvous/ack", R"({"eventIds":["evt_unknown"]})").error(),
            http(404));
}

}  // namespace
}  // namespace vqx
