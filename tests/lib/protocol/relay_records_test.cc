// The relay's identifier tests and wire records: request bodies read back as
// the relay reads them, and answers as the relay writes them.
#include "protocol/relay_records.h"

#include <gtest/gtest.h>

namespace vqx {
namespace {

const std::string kId(64, 'a');

TEST(RelayIdentifiers, ContentIdsAreSixtyFourHexDigitsOfEitherCase) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The lengths 63 and 65 sit on either side of the accepted 64. The case ending in "g" keeps the
  // length at 64, so it can fail on the alphabet alone.
  const Case cases[] = {
      {kId, true},
      {std::string(64, 'F'), true},
      {std::string(32, '0') + std::string(32, 'C'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_content_id(c.text), c.valid) << c.text;
}

TEST(RelayIdentifiers, InventoryIdsAreTheLowerCasePrefixAndThirtyTwoHexDigits) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The "INV_" and "inv-" cases carry the right number of digits, so the prefix alone decides
  // them. Case matters in the prefix but not in the digits, as the accepted run of "A" shows.
  const Case cases[] = {
      {"inv_" + std::string(32, '0'), true},        {"inv_" + std::string(32, 'A'), true},
      {"INV_" + std::string(32, 'a'), false},       {"inv_" + std::string(31, 'a'), false},
      {"inv_" + std::string(33, 'a'), false},       {"inv-" + std::string(32, 'a'), false},
      {"inv_" + std::string(31, 'a') + "z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_inventory_id(c.text), c.valid) << c.text;
}

TEST(RelayRecords, QueryBodyReadsBackAsTheRelayReadsIt) {
  const ObjectDescriptor d{kId, "manifest", 4198400, std::string(64, 'b')};
  // The span views the single local descriptor in place, which is why d must stay alive during the
  // call.
  const auto body = relay_query_body("dev_t", std::span(&d, 1));
  ASSERT_TRUE(body.has_value());
  const auto request = RelayQueryRequest::from_json(*parse_json(*body));
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->target_device_id, "dev_t");
  ASSERT_EQ(request->objects.size(), 1u);
  // Comparing whole descriptors covers every member that its equality looks at, including the
  // length, which passes through a JSON number.
  EXPECT_EQ(request->objects[0], d);
  // The relay reads strictly: a descriptor with another member is refused.
  EXPECT_FALSE(RelayQueryRequest::from_json(*parse_json(
      R"({"objects":[{"contentId":"a","encodedLength":1,"kind":"chunk","sha256":"b","x":1}],"targetDeviceId":"t"})")));
}

TEST(RelayRecords, CommitBodiesReadBackAsSingleOrPaged) {
  const std::vector<std::string> ids = {kId};
  // One request type reads both forms of commit. The single form lists its object ids in the body
  // and must leave inventory empty, which is how a reader tells it from the paged form.
  const auto single = RelayCommitRequest::from_json(*parse_json(*relay_commit_body("dev_t", kId, kId, ids)));
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->object_ids, ids);
  EXPECT_FALSE(single->inventory.has_value());

  // The same inventory value is used for the paged commit and for the page below, so both bodies
  // must reproduce it exactly.
  const PagedCommitInventory inventory{"inv_" + std::string(32, 'c'), "dev_t", kId, kId, kId, 5000, 2};
  const auto paged = RelayCommitRequest::from_json(*parse_json(*relay_commit_paged_body(inventory)));
  ASSERT_TRUE(paged.has_value());
  ASSERT_TRUE(paged->inventory.has_value());
  EXPECT_EQ(*paged->inventory, inventory);

  // A page repeats the whole inventory next to its own index and ids, so it can be matched to its
  // commit without other context.
  const auto page = RelayInventoryPageRequest::from_json(*parse_json(*relay_inventory_page_body(inventory, 1, ids)));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->inventory, inventory);
  EXPECT_EQ(page->page_index, 1u);
  EXPECT_EQ(page->object_ids, ids);
}

TEST(RelayRecords, CommitStatusLeavesEmptyTextsOutAndReadsThemBackEmpty) {
  // The three empty texts have no member at all in the JSON below, rather than members holding "".
  // Reading must turn the absent members back into empty strings, or the round trip would not
  // compare equal.
  RelayCommitStatus status{"c-1", "pending", "", "", "", "2026-01-05T10:20:30Z"};
  EXPECT_EQ(status.to_json(),
            R"({"commitId":"c-1","status":"pending","verificationHeartbeatAt":"2026-01-05T10:20:30Z"})");
  EXPECT_EQ(RelayCommitStatus::from_json(*parse_json(status.to_json())), status);
}

}  // namespace
}  // namespace vqx
