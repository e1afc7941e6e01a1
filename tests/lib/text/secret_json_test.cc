/*
 * Holds the JSON reader and writer for secrets to the plain ones. A text must be accepted or
 * refused just as parse_json decides, and an escaped string must match the plain writer's output
 * byte for byte. A secret member is read through JsonObjectReader, so the record's own rules apply
 * to it too.
 */
#include "text/secret_json.h"

#include <gtest/gtest.h>

#include <string>

#include "text/json_writer.h"

namespace vqx {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SecretJson, RefusesWhatThePlainParserRefuses) {
  const char* texts[] = {
      R"({"a":1,"a":2})", R"({"a":1} x)", "{\"a\":\"\xff\"}", R"({"a":184467440737095516160})", R"({"a":1,})", "",
      R"({"a":[1,{"b":null}],"c":"d\u00e9"})",
  };
  for (const char* text : texts) {
    // Agreement is the whole check, so the well-formed last text catches a reader that refuses
    // everything.
    EXPECT_EQ(parse_secret_json(bytes_of(text)).has_value(), parse_json(text).has_value()) << text;
  }
}

TEST(SecretJson, ReadsASecretMemberIntoWipedMemoryByTheRecordShape) {
  struct Case {
    const char* text;
    bool decodes;
  };
  const Case cases[] = {
      {R"({"id":"x","secret":"c2VjcmV0\n"})", true},
      {R"({"id":"x","secret":""})", true},
      {R"({"id":"x"})", false},                       // missing
      {R"({"id":"x","secret":null})", false},         // null for a required member
      {R"({"id":"x","secret":7})", false},            // wrong type
      {R"({"id":"x","secret":"s","extra":1})", false},  // unknown member
  };
  for (const auto& c : cases) {
    const SecretJsonDocument document{parse_secret_json(bytes_of(c.text))};
    ASSERT_TRUE(document.value.has_value()) << c.text;
    std::string id;
    SecretBytes secret;
    JsonObjectReader r(*document.value);
    r.required_string("id", id);
    required_secret_string(r, "secret", secret);
    ASSERT_EQ(r.finish(), c.decodes) << c.text;
    if (c.decodes) {
      // Members keep document order, so index 1 is the secret. In the first case the \n escape has
      // become a line feed on both sides.
      EXPECT_EQ(secret.view(), *(*document.value->as_object())[1].second.as_string()) << c.text;
    }
  }
}

TEST(SecretJson, WritesAStringWithTheSameEscapesAsThePlainWriter) {
  // The explicit length counts bytes: the two-byte character at the end brings them to 15.
  const std::string value("q\"b\\/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", 15);
  std::string plain;
  append_json_string(plain, value);
  SecretBytes secret;
  append_json_string(secret, value);
  EXPECT_EQ(secret.view(), plain);
}

}  // namespace
}  // namespace vqx
