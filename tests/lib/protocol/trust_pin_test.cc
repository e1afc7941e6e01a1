/*
 * Checks the loading of the service trust pin from disk and its JSON form. The fixture writes a
 * document into a temporary directory and reads it back through load_trust_pin, so the tests
 * exercise size limit, parsing, metadata and key checks together. The expected errors tell these
 * stages apart.
 */
#include "protocol/trust_pin.h"

#include <gtest/gtest.h>

#include "lib/protocol/protocol_test_keys.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

class TrustFile : public ::testing::Test {
 protected:
  // Overwrites the same file on each call, which lets one test load several documents in turn.
  Result<TrustPin> load(std::string_view content) {
    test::write_file(dir_ / "trust-v1.json", content, 0644);
    return load_trust_pin(dir_ / "trust-v1.json");
  }
  // The arguments are joined in without escaping, so they must hold no quotes or backslashes.
  static std::string pin_json(std::string_view schema, std::string_view algorithm, std::string_view key) {
    return R"({"schema":")" + std::string(schema) + R"(","algorithm":")" + std::string(algorithm) +
           R"(","keyId":"k1","publicKey":")" + std::string(key) + R"("})";
  }
  const std::string good_key_ = test::service_pin().public_key;
  test::TempDir dir_;
};

TEST_F(TrustFile, WellFormedPinLoads) {
  const auto pin = load(test::service_pin().to_json());
  ASSERT_TRUE(pin.has_value());
  EXPECT_EQ(*pin, test::service_pin());
}

TEST_F(TrustFile, SizeLimitIsInclusive) {
  // Trailing spaces leave the JSON valid, so size alone decides the result. The document must
  // start out shorter than the limit, or resize would cut it.
  std::string document = test::service_pin().to_json();
  document.resize(kTrustFileLimit, ' ');
  EXPECT_TRUE(load(document).has_value());
  document.push_back(' ');
  EXPECT_EQ(load(document).error(), AgentError::invalid_input(kTrustResourceTooLarge));
}

TEST_F(TrustFile, RefusalsCarryTheirMessages) {
  struct Case {
    std::string content;
    AgentError error;
  };
  // insert(1, ...) places the extra member just after the opening brace. A 32-byte key takes 43
  // characters of unpadded base64url, so keeping 42 is malformed text, while 33 well-encoded bytes
  // fail on length. The last key has the right length and encoding and fails only as a curve
  // point.
  const Case cases[] = {
      {"{", AgentError::protocol(kTrustResourceMalformed)},
      {R"({"schema":"vqx.service-trust.v1","algorithm":"Ed25519","keyId":"k1"})",
       AgentError::protocol(kTrustResourceMalformed)},
      {pin_json("vqx.service-trust.v1", "Ed25519", good_key_).insert(1, R"("extra":true,)"),
       AgentError::protocol(kTrustResourceMalformed)},
      {pin_json("vqx.service-trust.v2", "Ed25519", good_key_), AgentError::protocol(kTrustMetadataInvalid)},
      {pin_json("vqx.service-trust.v1", "ed25519", good_key_), AgentError::protocol(kTrustMetadataInvalid)},
      {pin_json("vqx.service-trust.v1", "Ed25519", good_key_ + "="), AgentError::protocol(kPublicKeyMalformed)},
      {pin_json("vqx.service-trust.v1", "Ed25519", good_key_.substr(0, 42)), AgentError::protocol(kPublicKeyMalformed)},
      {pin_json("vqx.service-trust.v1", "Ed25519", base64url_encode(std::vector<std::uint8_t>(33, 1))),
       AgentError::protocol(kPublicKeyLength)},
      // y = 2 is not on the curve.
      {pin_json("vqx.service-trust.v1", "Ed25519", "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
       AgentError::protocol(kPublicKeyInvalid)},
  };
  for (const auto& c : cases) {
    const auto result = load(c.content);
    ASSERT_TRUE(result.has_error()) << c.content;
    EXPECT_EQ(result.error(), c.error) << c.content;
  }
}

TEST_F(TrustFile, MissingFileIsAnIoError) {
  const auto result = load_trust_pin(dir_ / "absent.json");
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
}

TEST(TrustPin, SerializesInDeclaredOrder) {
  // "key" is no real key: serializing does not validate. The comparison is exact, down to the
  // two-space indent and the lack of a final newline.
  const TrustPin pin{"vqx.service-trust.v1", "Ed25519", "k1", "key"};
  EXPECT_EQ(pin.to_json(),
            "{\n  \"schema\": \"vqx.service-trust.v1\",\n  \"algorithm\": \"Ed25519\",\n  \"keyId\": \"k1\",\n"
            "  \"publicKey\": \"key\"\n}");
}

}  // namespace
}  // namespace vqx
