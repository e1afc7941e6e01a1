#include <gtest/gtest.h>

#include "text/json_object_reader.h"
#include "text/json_value.h"
#include "text/json_writer.h"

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
  EXPECT_TRUE(parse_json(R"({"a":[1,{"b":null}]})").has_value());
}

// The lenient reading keeps the last of repeated members, at any depth, and
// refuses everything else that parse_json refuses.
TEST(ParseJsonLastMemberWins, KeepsTheLastOfRepeatedMembers) {
  const auto document = parse_json_last_member_wins(R"({"a":1,"b":{"c":"x","c":"y"},"a":2})");
  ASSERT_TRUE(document.has_value());
  const JsonObject& object = *document->as_object();
  ASSERT_EQ(object.size(), 2u);
  EXPECT_EQ(object[0].first, "a");
  EXPECT_EQ(object[0].second.as_unsigned(), 2u);
  EXPECT_EQ(*(*object[1].second.as_object())[0].second.as_string(), "y");
  for (const char* text : {R"({"a":1} x)", "{\"a\":\"\xff\"}", R"({"a":1,})", ""}) {
    EXPECT_FALSE(parse_json_last_member_wins(text).has_value()) << text;
  }
}

TEST(JsonValue, NumbersAsSignedAndAsDouble) {
  const auto document = parse_json(R"([-3,7,18446744073709551615,2.5,"7"])");
  ASSERT_TRUE(document.has_value());
  const JsonArray& n = *document->as_array();
  EXPECT_EQ(n[0].as_signed(), -3);
  EXPECT_FALSE(n[0].as_unsigned().has_value());
  EXPECT_EQ(n[1].as_signed(), 7);
  EXPECT_FALSE(n[2].as_signed().has_value());
  EXPECT_EQ(n[2].as_double(), 18446744073709551615.0);
  EXPECT_FALSE(n[3].as_signed().has_value());
  EXPECT_EQ(n[3].as_double(), 2.5);
  EXPECT_FALSE(n[4].as_double().has_value());
}

// A large array is handed over element by element; the rest of the document
// is kept, and everything parse_json refuses is still refused.
TEST(ParseJsonVisitingArray, HandsOverEachElementAndKeepsTheRest) {
  std::vector<std::string> seen;
  std::size_t announced = 0;
  const JsonArrayVisitor collect{
      .begin = [&](std::size_t count) { announced = count; },
      .item =
          [&](JsonValue&& item) {
            const JsonObject* object = item.as_object();
            if (object == nullptr || object->size() != 1 || object->front().second.as_string() == nullptr) return false;
            seen.push_back(*object->front().second.as_string());
            return true;
          },
  };
  const auto root = parse_json_visiting_array(R"({"head":"h","items":[{"v":"a"},{"v":"b"}],"tail":7})", "items", collect);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(announced, 2u);
  const JsonObject& members = *root->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[1].first, "items");
  ASSERT_NE(members[1].second.as_array(), nullptr);
  EXPECT_TRUE(members[1].second.as_array()->empty());
  EXPECT_EQ(members[2].second.as_unsigned(), 7u);

  const char* refused[] = {
      R"({"items":[],"items":[]})",              // the array twice
      R"({"head":1,"head":2,"items":[]})",       // a duplicate key beside it
      R"({"items":[{"v":"a","v":"b"}]})",        // a duplicate key inside an element
      R"({"items":[{"v":"a"}]} x)",              // trailing garbage
      "{\"items\":[{\"v\":\"\xff\"}]}",          // invalid UTF-8 in an element
      R"({"items":[{"v":"a"},]})",               // a trailing comma in the array
      R"({"head":1})",                           // no array member
      R"({"items":{"v":"a"}})",                  // a member that is not an array
      R"([{"v":"a"}])",                          // a root that is not an object
      R"({"items":[{"v":"a"},{"w":1}]})",        // an element the visitor refuses
      "",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(parse_json_visiting_array(text, "items", collect).has_value()) << text;
  }
}

struct Sample {
  std::string name;
  bool flag = false;
  std::uint8_t small = 0;
  std::optional<std::string> note;
};

std::optional<Sample> decode(std::string_view text) {
  const auto doc = parse_json(text);
  if (!doc) return std::nullopt;
  Sample s;
  JsonObjectReader r(*doc);
  r.required_string("name", s.name);
  r.required_bool("flag", s.flag);
  r.required_unsigned("small", s.small);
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
  w.begin_object().member("a", std::string("x")).key("list").begin_array().string("1").string("2").end_array();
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
