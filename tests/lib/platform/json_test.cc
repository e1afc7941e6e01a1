/*
 * Checks the JSON code from text to record and back to text: the strict parser, the reader that
 * takes members out of a parsed object, and the writer in both styles. The reader is tested
 * through decode, which fills a small sample record the way a caller would, so that each case
 * needs only a text and a verdict.
 */
#include <gtest/gtest.h>

#include "platform/json_object_reader.h"
#include "platform/json_value.h"
#include "platform/json_writer.h"

namespace vqx {
namespace {

TEST(ParseJson, RefusesWhatStrictDocumentsMustNotContain) {
  const char* bad[] = {
      R"({"a":1,"a":2})",            // duplicate key
      R"({"a":1} x)",                // trailing garbage
      "{\"a\":\"\xff\"}",            // invalid UTF-8
      R"({"a":184467440737095516160})",  // wider than 64 bits
      R"({"a":1,})",                 // trailing comma
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_json(text).has_value()) << text;
  // An empty view without storage, as a default-constructed one is, must not reach the parser's copy.
  EXPECT_FALSE(parse_json(std::string_view()).has_value());
  // A well-formed nested document with a null shows that the refusals above are not blanket ones.
  EXPECT_TRUE(parse_json(R"({"a":[1,{"b":null}]})").has_value());
}

// Has one field for each kind of member the reader is asked for below.
struct Sample {
  std::string name;
  bool flag = false;
  // The width of the field sets the accepted range, so 255 decodes and 256 does not.
  std::uint8_t small = 0;
  std::optional<std::string> note;
};

// Returns nothing when either the parse or the record shape fails. The results of the single
// member calls are not looked at; finish() gives the verdict for all of them, including members
// nobody asked for, so it has to come after the last call.
std::optional<Sample> decode(std::string_view text) {
  const auto doc = parse_json(text);
  if (!doc) return std::nullopt;
  Sample s;
  JsonObjectReader r(*doc);
  r.required_string("name", s.name);
  r.required_bool("flag", s.flag);
  r.required_unsigned("small", s.small);
  // A missing "note" and a null one are both accepted, unlike for the required members.
  r.optional_string("note", s.note);
  if (!r.finish()) return std::nullopt;
  return s;
}

TEST(JsonObjectReader, DecodesStrictlyByTheRecordShape) {
  struct Case {
    const char* text;
    bool decodes;
  };
  const Case cases[] = {
      {R"({"name":"x","flag":true,"small":255})", true},
      {R"({"name":"x","flag":true,"small":255,"note":null})", true},
      {R"({"name":"x","flag":true,"small":255,"note":"n"})", true},
      {R"({"name":"x","flag":true,"small":256})", false},        // outside 8 bits
      {R"({"name":"x","flag":true,"small":-1})", false},         // negative
      {R"({"name":"x","flag":true,"small":1.0})", false},        // not an integer
      {R"({"name":"x","flag":true})", false},                    // missing member
      {R"({"name":null,"flag":true,"small":1})", false},         // null for a required member
      {R"({"name":"x","flag":"true","small":1})", false},        // wrong type
      {R"({"name":"x","flag":true,"small":1,"extra":0})", false},  // unknown member
      {R"(["name"])", false},                                   // not an object
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.text).has_value(), c.decodes) << c.text;
}

TEST(JsonWriter, PrettyFormIndentsByTwoSpacesAndKeepsEmptyContainersShort) {
  JsonWriter w(JsonWriter::Style::Pretty);
  // Each call returns the writer, so calls can be chained; key() has to come directly before the
  // value or container it names.
  w.begin_object().member("a", std::string("x")).key("list").begin_array().string("1").string("2").end_array();
  // An empty optional is written as null, not left out.
  w.key("empty").begin_array().end_array().member("n", std::optional<std::string>()).end_object();
  EXPECT_EQ(w.text(), "{\n  \"a\": \"x\",\n  \"list\": [\n    \"1\",\n    \"2\"\n  ],\n  \"empty\": [],\n  \"n\": null\n}");
}

TEST(JsonWriter, CompactFormEscapesOnlyWhatJsonRequires) {
  JsonWriter w;
  w.begin_object().member("s", std::string("q\"b\\/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9")).member("u", std::uint64_t{18446744073709551615ULL});
  w.end_object();
  EXPECT_EQ(w.text(), "{\"s\":\"q\\\"b\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\",\"u\":18446744073709551615}");
}

}  // namespace
}  // namespace vqx
