/*
 * Checks a service directory against what the caller already expects: the pinned service key, the
 * API and rendezvous addresses, and a clock. directory() builds one that agrees on all points, and
 * check() validates it against the same pin and addresses, so a refusal comes from the change a
 * test makes. Unreadable times have errors of their own, while the contract violations tested
 * share one.
 */
#include "protocol/directory_payload.h"

#include <gtest/gtest.h>

#include <functional>

#include "lib/protocol/protocol_test_keys.h"

namespace vqx {
namespace {

const UtcTime kNow{1'800'000'000, 0};
constexpr std::string_view kApi = "https://api.vqx.test";
constexpr std::string_view kConnect = "https://connect.vqx.test";

DirectoryPayload directory() {
  DirectoryPayload d;
  d.schema = "vqx.service-directory.v1";
  d.protocol_versions = {"vqx-control-v1"};
  d.issued_at = format_rfc3339(kNow);
  d.expires_at = format_rfc3339({kNow.seconds + 300, 0});
  d.website = "https://www.vqx.test";
  d.api = std::string(kApi);
  d.rendezvous = std::string(kConnect);
  // Both key fields come from the same pin that check() passes, since the id and the key must each
  // match it.
  d.service_key_id = test::service_pin().key_id;
  d.service_public_key = test::service_pin().public_key;
  d.enrollment = true;
  d.rendezvous_queue = true;
  d.relay = true;
  d.update_publication = false;
  return d;
}

Result<void> check(const DirectoryPayload& d, std::string_view api = kApi, std::string_view connect = kConnect) {
  return validate_directory(d, test::service_pin(), api, connect, kNow);
}

TEST(ServiceDirectory, MatchingDirectoryIsAccepted) { EXPECT_TRUE(check(directory()).has_value()); }

TEST(ServiceDirectory, TrailingSlashesAreIgnoredOnBothSides) {
  auto d = directory();
  d.api += "/";
  // The API address now has one slash against two, and the rendezvous address none against one, so
  // the number of slashes makes no difference.
  EXPECT_TRUE(check(d, "https://api.vqx.test//", "https://connect.vqx.test/").has_value());
}

// Of the four feature flags, this is the one whose change is not refused; the other three must
// keep the values set in directory().
TEST(ServiceDirectory, RelayOffIsAcceptedHere) {
  auto d = directory();
  d.relay = false;
  EXPECT_TRUE(check(d).has_value());
}

TEST(ServiceDirectory, ContractViolationsAreRefused) {
  // The rendezvous case uses the valid API address, which shows that each address is compared with
  // its own expected value. An expiry equal to kNow already counts as expired, and 61 s of lead or
  // 601 s until expiry is too much.
  const std::pair<std::string_view, std::function<void(DirectoryPayload&)>> cases[] = {
      {"schema", [](auto& d) { d.schema = "vqx.service-directory.v2"; }},
      {"protocol", [](auto& d) { d.protocol_versions = {"vqx-relay-v1"}; }},
      {"api", [](auto& d) { d.api = "https://api.elsewhere.test"; }},
      {"rendezvous", [](auto& d) { d.rendezvous = "https://api.vqx.test"; }},
      {"key id", [](auto& d) { d.service_key_id = "service-key-2"; }},
      {"public key", [](auto& d) { d.service_public_key += "A"; }},
      {"issued ahead", [](auto& d) { d.issued_at = format_rfc3339({kNow.seconds + 61, 0}); }},
      {"expired", [](auto& d) { d.expires_at = format_rfc3339(kNow); }},
      {"expires late", [](auto& d) { d.expires_at = format_rfc3339({kNow.seconds + 601, 0}); }},
      {"enrollment", [](auto& d) { d.enrollment = false; }},
      {"rendezvous queue", [](auto& d) { d.rendezvous_queue = false; }},
      {"update publication", [](auto& d) { d.update_publication = true; }},
  };
  for (const auto& [name, change] : cases) {
    auto d = directory();
    change(d);
    const auto result = check(d);
    ASSERT_TRUE(result.has_error()) << name;
    EXPECT_EQ(result.error(), AgentError::protocol(kDirectoryViolatesContract)) << name;
  }
}

TEST(ServiceDirectory, UnreadableTimesHaveTheirOwnMessages) {
  auto d = directory();
  d.issued_at = "now";
  EXPECT_EQ(check(d).error(), AgentError::protocol(kDirectoryIssueTimeInvalid));
  // Starting afresh makes the issue time readable again; otherwise its error would be reported
  // instead of the one for the expiry.
  d = directory();
  d.expires_at = "";
  EXPECT_EQ(check(d).error(), AgentError::protocol(kDirectoryExpiryInvalid));
}

}  // namespace
}  // namespace vqx
