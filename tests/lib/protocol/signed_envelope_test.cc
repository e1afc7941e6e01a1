/*
 * Tests that a signed envelope gives up its payload only after its metadata, encodings and
 * signature have been checked against a pin. Envelopes come from envelope_for, signed with the
 * test service key, and are then altered in one respect. The small Note type stands for whatever
 * record verify_envelope<T> is asked to parse from the verified bytes. By comparing exact errors,
 * the tests also show the order of the checks: trust in the metadata first, the shape of the
 * payload last.
 */
#include "protocol/signed_envelope.h"

#include <gtest/gtest.h>

#include "lib/protocol/protocol_test_keys.h"
#include "protocol/trust_pin.h"

namespace vqx {
namespace {

struct Note {
  std::string text;
  // Accepts an object with exactly one member, "text", holding a string. An added member therefore
  // makes a correctly signed payload invalid. The size is tested before front(), which needs a
  // non-empty object.
  static std::optional<Note> from_json(const JsonValue& value) {
    const JsonObject* object = value.as_object();
    if (object == nullptr || object->size() != 1 || object->front().first != "text") return std::nullopt;
    const std::string* text = object->front().second.as_string();
    if (text == nullptr) return std::nullopt;
    return Note{*text};
  }
};

constexpr std::string_view kPayload = R"({"text":"hello"})";

// For refusals with the normal pin. An unexpected success becomes a distinct error, so the
// caller's comparison fails without reading an absent error.
AgentError failure(const SignedEnvelope& envelope) {
  auto result = verify_envelope<Note>(envelope, test::service_pin());
  EXPECT_TRUE(result.has_error());
  return result.has_error() ? result.error() : AgentError::protocol("verified unexpectedly");
}

TEST(SignedEnvelope, VerifiedPayloadIsParsed) {
  const auto note = verify_envelope<Note>(test::envelope_for(kPayload), test::service_pin());
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->text, "hello");
}

TEST(SignedEnvelope, ReencodedPayloadDoesNotVerify) {
  auto envelope = test::envelope_for(kPayload);
  // The same JSON value with extra spaces. The signature covers bytes and not meaning, so an
  // equivalent payload does not verify.
  envelope.payload = base64url_encode(std::string_view(R"({ "text": "hello" })"));
  EXPECT_EQ(failure(envelope), AgentError::protocol(kPayloadDidNotVerify));
}

TEST(SignedEnvelope, AnotherKeyIdIsRefusedBeforeDecoding) {
  auto envelope = test::envelope_for(kPayload, "service-key-2");
  // This payload could not be decoded, yet the error is about trust. The key id is therefore
  // compared first, and nothing from an unknown key gets decoded.
  envelope.payload = "not base64url!";
  EXPECT_EQ(failure(envelope), AgentError::protocol(kEnvelopeNotTrusted));
}

TEST(SignedEnvelope, MetadataMustBeTheKnownOnes) {
  auto schema = test::envelope_for(kPayload);
  schema.schema = "vqx.signed-envelope.v2";
  EXPECT_EQ(failure(schema), AgentError::protocol(kEnvelopeNotTrusted));
  auto algorithm = test::envelope_for(kPayload);
  // Only the case differs from "Ed25519", so names are compared exactly.
  algorithm.algorithm = "ed25519";
  EXPECT_EQ(failure(algorithm), AgentError::protocol(kEnvelopeNotTrusted));
}

TEST(SignedEnvelope, EncodingsAreStrict) {
  auto payload = test::envelope_for(kPayload);
  // Padding is refused even though a lenient decoder would read the same bytes.
  payload.payload += "=";
  EXPECT_EQ(failure(payload), AgentError::protocol(kPayloadMalformed));

  auto padded = test::envelope_for(kPayload);
  padded.signature += "==";
  EXPECT_EQ(failure(padded), AgentError::protocol(kSignatureMalformed));

  auto short_signature = test::envelope_for(kPayload);
  // Valid base64url, but one byte short of the 64 that an Ed25519 signature has. It gets the same
  // message as text that does not decode.
  short_signature.signature = base64url_encode(std::vector<std::uint8_t>(63, 1));
  EXPECT_EQ(failure(short_signature), AgentError::protocol(kSignatureMalformed));
}

TEST(SignedEnvelope, SignedPayloadOfAnotherShapeIsInvalid) {
  // envelope_for signs any bytes, so both payloads verify and the refusal comes from parsing: one
  // has an extra member, the other is not JSON.
  EXPECT_EQ(failure(test::envelope_for(R"({"text":"hello","extra":1})")), AgentError::protocol(kPayloadInvalid));
  EXPECT_EQ(failure(test::envelope_for("not json")), AgentError::protocol(kPayloadInvalid));
}

TEST(SignedEnvelope, PinWithBadKeyPassesItsError) {
  auto pin = test::service_pin();
  // The envelope is good and the pin is at fault; its own length error comes through unchanged
  // instead of being reported as a failed signature.
  pin.public_key = base64url_encode(std::vector<std::uint8_t>(31, 1));
  const auto result = verify_envelope<Note>(test::envelope_for(kPayload), pin);
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error(), AgentError::protocol(kPublicKeyLength));
}

TEST(SignedEnvelope, EnvelopeRecordIsStrict) {
  const auto envelope = test::envelope_for(kPayload);
  EXPECT_TRUE(SignedEnvelope::from_json(*parse_json(envelope.to_json())).has_value());
  std::string extra = envelope.to_json();
  // Inserted right after the opening brace, the extra member leaves valid JSON that the strict
  // record must refuse.
  extra.insert(1, R"("x":1,)");
  EXPECT_FALSE(SignedEnvelope::from_json(*parse_json(extra)).has_value());
}

}  // namespace
}  // namespace vqx
