// The readers and writers generated from a field table: what the strict
// reading refuses, what the lenient one lets through, and the exact bytes of
// each written form.
#include "records/field_table.h"

#include <gtest/gtest.h>

namespace vqx::records {
namespace {

// The nested record of Sample. It has one required and one optional member, so the rules can be
// tried one level down.
struct Inner {
  std::string name;
  std::optional<std::uint64_t> count;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Has one member for each kind of value the table handles. The list starts as {"default"} so a
// test can tell a list that was emptied from one that was never touched.
struct Sample {
  std::string text;
  bool flag = false;
  std::uint8_t small = 0;
  std::vector<std::string> list{"default"};
  std::optional<std::string> note;
  std::optional<std::uint32_t> elapsed;
  std::int64_t whole = 0;
  std::optional<Inner> inner;
  std::string kept_by_engine;
  friend bool operator==(const Sample&, const Sample&) = default;
};

template <typename R>
constexpr auto inner_fields() {
  // count may be null or absent when read, and is written as null when empty.
  return std::tuple{field("name", &R::name), field("count", &R::count, Presence::Optional)};
}

constexpr auto sample_fields() {
  // The order here is the order of the wire and state file forms. Where a field has two Presence
  // values, the first rules strict reading and the second lenient reading: list may be absent in
  // strict input but not in lenient, and engineOnly is required in strict input and ignored in
  // lenient. An empty Optional member is written as null, while an empty Omissible one is left
  // out.
  return std::tuple{
      field("text", &Sample::text),
      field("flag", &Sample::flag),
      field("small", &Sample::small),
      field("list", &Sample::list, Presence::Optional, Presence::Required),
      field("note", &Sample::note, Presence::Optional),
      field("elapsed", &Sample::elapsed, Presence::Omissible),
      field("whole", &Sample::whole),
      record_field("inner", &Sample::inner, inner_fields<Inner>(), Presence::Optional),
      field("engineOnly", &Sample::kept_by_engine, Presence::Required, Presence::Ignored),
  };
}

// Holds the members strict reading requires and leaves the object open; with() appends more
// members and the closing brace.
constexpr std::string_view kHead = R"({"text":"t","flag":true,"small":255,"whole":-4,"engineOnly":"e")";

// Text that is not JSON gives nullopt just like a refused record, so a refusal case must be valid
// JSON to test the rule it names.
std::optional<Sample> strict(const std::string& text) {
  const auto document = parse_json(text);
  return document ? decode_strict<Sample>(*document, sample_fields()) : std::nullopt;
}

std::optional<Sample> lenient(const std::string& text) {
  const auto document = parse_json(text);
  return document ? decode_lenient<Sample>(*document, sample_fields()) : std::nullopt;
}

std::string with(std::string_view members) { return std::string(kHead) + std::string(members) + "}"; }

TEST(FieldTable, StrictReadingTakesEveryListedMemberAndAbsentListsAreEmpty) {
  const auto sample = strict(with(R"(,"note":null,"inner":{"name":"n","count":3})"));
  ASSERT_TRUE(sample.has_value());
  EXPECT_EQ(sample->text, "t");
  EXPECT_TRUE(sample->flag);
  EXPECT_EQ(sample->small, 255);
  EXPECT_EQ(sample->whole, -4);
  EXPECT_TRUE(sample->list.empty()) << "an absent list is empty, not the struct's default";
  EXPECT_FALSE(sample->note.has_value());
  EXPECT_FALSE(sample->elapsed.has_value());
  EXPECT_EQ(sample->inner, (Inner{"n", 3}));
  EXPECT_EQ(sample->kept_by_engine, "e");
}

TEST(FieldTable, StrictReadingRefusesUnknownMissingNullWrongAndWideMembers) {
  // The numbers sit just past their type: 4294967296 is 2^32, one more than 32 bits hold, and 256
  // is one more than 8 bits hold. Strict reading also refuses 7.0, although its value is whole.
  for (const std::string& text : std::vector<std::string>{
           with(R"(,"other":1)"),                             // unknown member
           with(R"(,"inner":{"name":"n","other":1})"),         // unknown member of a nested record
           R"({"flag":true,"small":1,"whole":0,"engineOnly":"e"})",  // missing required member
           with(R"(,"list":["a",1])"),                        // wrong item type
           with(R"(,"note":7)"),                              // wrong optional type
           with(R"(,"elapsed":4294967296)"),                  // wider than the member
           with(R"(,"inner":[])"),                            // a record that is not an object
           R"({"text":null,"flag":true,"small":1,"whole":0,"engineOnly":"e"})",  // null for required
           R"({"text":"t","flag":true,"small":256,"whole":0,"engineOnly":"e"})",  // wider than 8 bits
           R"({"text":"t","flag":true,"small":7.0,"whole":0,"engineOnly":"e"})",  // not an integer
           "[]",
       }) {
    EXPECT_FALSE(strict(text).has_value()) << text;
  }
}

TEST(FieldTable, LenientReadingIgnoresUnknownMembersAndAcceptsWholeNumbers) {
  // Lenient reading goes by the value and not the spelling: 7.0 is 7 and -2e3 is -2000.
  const auto sample = lenient(R"({"text":"t","flag":true,"small":7.0,"whole":-2e3,"list":[],"future":{"x":1}})");
  ASSERT_TRUE(sample.has_value()) << "unknown and ignored members do not matter";
  EXPECT_EQ(sample->small, 7);
  EXPECT_EQ(sample->whole, -2000);
  // 9223372036854775808 is 2^63, one above the largest int64. The record is still accepted and the
  // member reads as 0, unlike the -1 for an unsigned member below, which refuses the record.
  EXPECT_EQ(lenient(R"({"text":"t","flag":true,"small":1,"whole":9223372036854775808,"list":[]})")->whole, 0);
  // A number where the table has a string does no harm, because lenient reading skips engineOnly
  // without checking its type.
  EXPECT_TRUE(lenient(R"({"text":"t","flag":true,"small":1,"whole":0,"list":[],"engineOnly":5})").has_value());
  for (const std::string text : {
           R"({"text":"t","flag":true,"small":1,"whole":0})",             // the list is required here
           R"({"text":"t","flag":true,"small":1.5,"whole":0,"list":[]})",  // a fraction
           R"({"text":"t","flag":true,"small":-1,"whole":0,"list":[]})",   // below zero
           R"({"text":"t","flag":"yes","small":1,"whole":0,"list":[]})",   // wrong type
           R"({"text":"t","flag":true,"small":1,"whole":0,"list":[],"inner":{"count":1}})",  // nested required
       }) {
    EXPECT_FALSE(lenient(text).has_value()) << text;
  }
}

TEST(FieldTable, WrittenFormsKeepTheirOrderNullsAndOmissions) {
  Sample sample;
  sample.text = "a\"b";
  sample.list = {"x"};
  sample.whole = -1;
  // elapsed and note are both empty, but elapsed is left out and note is written as null.
  EXPECT_EQ(encode(sample, sample_fields(), kWireForm),
            R"({"text":"a\"b","flag":false,"small":0,"list":["x"],"note":null,"whole":-1,"inner":null,)"
            R"("engineOnly":""})");
  EXPECT_EQ(encode(sample, sample_fields(), kSortedForm),
            R"({"engineOnly":"","flag":false,"inner":null,"list":["x"],"note":null,"small":0,"text":"a\"b",)"
            R"("whole":-1})");
  // The last argument drops empty members altogether, so note and inner disappear instead of
  // becoming null.
  EXPECT_EQ(encode(sample, sample_fields(), Form{JsonWriter::Style::Compact, Order::ByName, true}),
            R"({"engineOnly":"","flag":false,"list":["x"],"small":0,"text":"a\"b","whole":-1})");
  // With a value set, elapsed appears at its place in the table, between note and whole.
  sample.elapsed = 9;
  sample.inner = Inner{"n", std::nullopt};
  sample.list.clear();
  EXPECT_EQ(encode(sample, sample_fields(), kStateFileForm),
            "{\n  \"text\": \"a\\\"b\",\n  \"flag\": false,\n  \"small\": 0,\n  \"list\": [],\n  \"note\": null,\n"
            "  \"elapsed\": 9,\n  \"whole\": -1,\n  \"inner\": {\n    \"name\": \"n\",\n    \"count\": null\n  },\n"
            "  \"engineOnly\": \"\"\n}");
  // The round trip holds for the emptied list too, since strict reading does not fall back to the
  // struct's default.
  EXPECT_EQ(strict(encode(sample, sample_fields(), kWireForm)), sample);
}

TEST(FieldTable, MemberNameFindsTheNameTheTableGivesAMember) {
  // text and kept_by_engine have the same member type, so the lookup has to compare the pointers
  // themselves. The result is the JSON name, which here differs from the C++ one.
  EXPECT_EQ(member_name(sample_fields(), &Sample::kept_by_engine), "engineOnly");
  EXPECT_EQ(member_name(sample_fields(), &Sample::list), "list");
  EXPECT_EQ(member_name(inner_fields<Inner>(), &Inner::count), "count");
  EXPECT_EQ(member_name(inner_fields<Inner>(), &Inner::name), "name");
}

}  // namespace
}  // namespace vqx::records
