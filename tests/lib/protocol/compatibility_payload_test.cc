/*
 * Checks which compatibility policies are accepted for a product at version 0.4.12-beta.1.
 * policy() builds a valid policy around the fixed clock kNow, a test alters it, and check()
 * validates the outcome. Times are written through at(), relative to that clock, so the real time
 * has no influence. Decoding from JSON is tested apart from validation, because the two steps
 * refuse different things.
 */
#include "protocol/compatibility_payload.h"

#include <gtest/gtest.h>

#include <functional>

namespace vqx {
namespace {

// The half second lets the tests tell a comparison of exact instants from one of whole seconds.
const UtcTime kNow{1'800'000'000, 500'000'000};

// The default fraction equals that of kNow, so at(n) lies exactly n seconds from the clock.
// Passing another fraction moves the time off that whole distance.
std::string at(std::int64_t offset_seconds, std::uint32_t nanoseconds = 500'000'000) {
  return format_rfc3339({kNow.seconds + offset_seconds, nanoseconds});
}

CompatibilityPayload policy() {
  CompatibilityPayload p;
  p.schema = "vqx.compatibility.v1";
  p.service_version = "1.0.0";
  p.issued_at = at(0);
  p.expires_at = at(300);
  p.control_protocols = {"vqx-control-v1"};
  p.relay_protocols = {"vqx-relay-v1"};
  p.products = {{"0.4.0", "0.4.12"}, {"0.4.0", "0.4.12"}, {"0.4.0", "0.4.12"}};
  return p;
}

Result<void> check(const CompatibilityPayload& p, std::string_view product = "agent") {
  return validate_compatibility_for_product(p, product, "0.4.12-beta.1", kNow);
}

TEST(CompatibilityPolicy, CurrentPolicyAdmitsThisAgent) { EXPECT_TRUE(check(policy()).has_value()); }

TEST(CompatibilityPolicy, EachRuleRefusesWithTheCompatibilityMessage) {
  // The target and desktop cases are refused although check() asks about the agent, so the ranges
  // of the other products have to be well formed too.
  const std::pair<std::string_view, std::function<void(CompatibilityPayload&)>> cases[] = {
      {"schema", [](auto& p) { p.schema = "vqx.compatibility.v2"; }},
      {"control protocol", [](auto& p) { p.control_protocols = {"vqx-control-v2"}; }},
      {"relay protocol", [](auto& p) { p.relay_protocols = {}; }},
      {"issued 61 s ahead", [](auto& p) { p.issued_at = at(61); }},
      {"expired now", [](auto& p) { p.expires_at = at(0); }},
      {"expires in 601 s", [](auto& p) { p.expires_at = at(601); }},
      {"agent below range", [](auto& p) { p.products.agent = {"0.4.13", "0.5.0"}; }},
      {"inverted agent range", [](auto& p) { p.products.agent = {"0.4.13", "0.4.0"}; }},
      {"service version", [](auto& p) { p.service_version = "one"; }},
      {"target range", [](auto& p) { p.products.target = {"0.5.0", "0.4.0"}; }},
      {"desktop range", [](auto& p) { p.products.desktop = {"x", "0.4.0"}; }},
  };
  for (const auto& [name, change] : cases) {
    auto p = policy();
    change(p);
    const auto result = check(p);
    // All these refusals share one error, so the name is what tells a failing case apart. The
    // assertion must come first, as error() is read next.
    ASSERT_TRUE(result.has_error()) << name;
    EXPECT_EQ(result.error(), AgentError::protocol(kVersionNotCompatible)) << name;
  }
}

TEST(CompatibilityPolicy, TimeBoundsAreExact) {
  auto p = policy();
  p.issued_at = at(59);
  EXPECT_TRUE(check(p).has_value());
  p.issued_at = at(60);
  EXPECT_TRUE(check(p).has_value());
  p = policy();
  p.expires_at = at(600);
  EXPECT_TRUE(check(p).has_value());
  // Sub-second precision: a fraction past the bound is refused.
  p.expires_at = at(600, 999'999'999);
  // This expiry is 600.499999999 s after kNow, which would pass as 600 if the fraction were
  // dropped.
  EXPECT_TRUE(check(p).has_error());
  // An offset other than UTC denotes the same instant.
  p.expires_at = "2027-01-15T09:05:00+01:00";
  // 09:05 at +01:00 is 08:05:00 UTC, 299.5 s after kNow.
  EXPECT_TRUE(check(p).has_value());
  // This is 08:10:01 UTC, 600.5 s after kNow and so past the 600 s limit.
  p.expires_at = "2027-01-15T09:10:01+01:00";
  EXPECT_TRUE(check(p).has_error());
}

TEST(CompatibilityPolicy, TimesAndProductAreCheckedFirst) {
  auto p = policy();
  p.issued_at = "yesterday";
  // With the schema wrong as well, the message about the issue time proves which check runs first.
  p.schema = "wrong";
  EXPECT_EQ(check(p).error(), AgentError::protocol(kCompatibilityIssueTimeInvalid));
  p = policy();
  p.expires_at = "2026-13-01T00:00:00Z";
  EXPECT_EQ(check(p).error(), AgentError::protocol(kCompatibilityExpiryInvalid));
  EXPECT_EQ(check(policy(), "updater").error(), AgentError::protocol(kCompatibilityUnknownProduct));
  EXPECT_TRUE(check(policy(), "target").has_value());
}

TEST(CompatibilityPolicy, PayloadRecordIsStrict) {
  const std::string good = R"({"schema":"vqx.compatibility.v1","serviceVersion":"1.0.0","issuedAt":"x","expiresAt":"y",)"
                           R"("controlProtocols":["a"],"relayProtocols":[],"products":{)"
                           R"("agent":{"minimumSupportedVersion":"1.0.0","latestVersion":"1.0.0"},)"
                           R"("target":{"minimumSupportedVersion":"1.0.0","latestVersion":"1.0.0"},)"
                           R"("desktop":{"minimumSupportedVersion":"1.0.0","latestVersion":"1.0.0"}}})";
  // The times in this text are single letters: decoding looks at keys and types and leaves the
  // meaning of the values to validation.
  EXPECT_TRUE(CompatibilityPayload::from_json(*parse_json(good)).has_value());
  std::string extra_product = good;
  // The inserted text ends in a comma so that the whole stays valid JSON. The refusal then comes
  // from the payload decoder, and the unchecked dereference of parse_json() has a value to read.
  extra_product.insert(extra_product.find("\"desktop\""), R"("tv":{"minimumSupportedVersion":"1","latestVersion":"1"},)");
  EXPECT_FALSE(CompatibilityPayload::from_json(*parse_json(extra_product)).has_value());
  std::string extra_range_key = good;
  extra_range_key.insert(extra_range_key.find("\"latestVersion\""), R"("note":"x",)");
  EXPECT_FALSE(CompatibilityPayload::from_json(*parse_json(extra_range_key)).has_value());
  std::string no_desktop = good;
  // Erases from the comma before desktop up to the last two characters, which are the braces that
  // close products and the payload.
  no_desktop.erase(no_desktop.find(",\"desktop\""), no_desktop.size() - 2 - no_desktop.find(",\"desktop\""));
  EXPECT_FALSE(CompatibilityPayload::from_json(*parse_json(no_desktop)).has_value()) << no_desktop;
}

}  // namespace
}  // namespace vqx
