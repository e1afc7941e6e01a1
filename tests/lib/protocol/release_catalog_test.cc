/*
 * Checks validation, strict JSON decoding and the version rules of a release catalog against a
 * fixed clock and host. The table test takes a fresh valid catalog, lets a case change it and
 * compares the text from outcome() with the expected message, so a difference can be traced to
 * that one change. The helpers share kNow, which makes the time limits exact to the second and
 * independent of the real clock. The decoding, file-name and comparison tests call their functions
 * directly, without the validation step.
 */
#include "protocol/release_catalog.h"

#include <gtest/gtest.h>

#include <functional>

namespace vqx {
namespace {

constexpr std::string_view kHost = "releases.vqx.example";
const UtcTime kNow{1'800'000'000, 0};

// Offsets are seconds relative to kNow: at(-1) is one second in the past and at(0) is the moment
// of validation itself.
std::string at(std::int64_t offset) { return format_rfc3339({kNow.seconds + offset, 0}); }

// Only the version varies; the URL keeps 0.5.0 in its file name. The "as published" case passes
// with versions 0.4.20 and 0.4.21, so validation does not require the two to agree.
ProductRelease release(std::string version = "0.5.0") {
  return ProductRelease{std::move(version), "https://releases.vqx.example/agent/VQX-Agent-0.5.0.deb",
                        std::string(64, 'a'), "2026-12-01T10:00:00Z", "0.4.0"};
}

// Issued now and expiring in 300 s, the catalog lies well inside the limits, which leaves room for
// a case to move one time without breaking the other.
ReleaseCatalogPayload catalog() {
  return ReleaseCatalogPayload{std::string(kReleaseCatalogSchema), at(0), at(300),
                               ReleaseProducts{release(), release("0.4.20"), release("0.4.21")}};
}

// Folds success and failure into one string so that a table can list both. The error kind is
// checked here for every refusal, so the cases need to name the message alone.
std::string outcome(const ReleaseCatalogPayload& payload, std::string_view version = "0.4.12-beta.1") {
  const auto result = validate_release_catalog(payload, version, kNow, kHost);
  if (result.has_value()) return "ok";
  EXPECT_EQ(result.error().kind(), ErrorKind::Protocol);
  return result.error().display();
}

struct Case {
  std::string name;
  std::function<void(ReleaseCatalogPayload&)> change;
  std::string expected;
};

TEST(ReleaseCatalog, ChecksRunInOrderWithTheirMessages) {
  const std::string invalid(kReleaseMetadataInvalid);
  // Limits come in pairs one second apart: 60 passes and 61 fails for the issue time, 600 passes
  // and 601 fails for the expiry. As issued_at stays at kNow in the expiry cases, the 600 s are
  // the same counted from issue or from now. With both times unreadable the issue message wins,
  // which fixes the order of those checks. A bare "?" is refused although its query is empty, so
  // the presence of a query counts, not its content.
  const Case cases[] = {
      {"as published", [](auto&) {}, "ok"},
      {"issued 60 s ahead", [](auto& p) { p.issued_at = at(60); }, "ok"},
      {"issued 61 s ahead", [](auto& p) { p.issued_at = at(61); }, invalid},
      {"expires 600 s ahead", [](auto& p) { p.expires_at = at(600); }, "ok"},
      {"expires 601 s ahead", [](auto& p) { p.expires_at = at(601); }, invalid},
      {"expires now", [](auto& p) { p.expires_at = at(0); }, invalid},
      {"issue time unreadable", [](auto& p) { p.issued_at = "yesterday"; }, std::string(kReleaseIssueTimeInvalid)},
      {"expiry unreadable", [](auto& p) { p.expires_at = "soon"; }, std::string(kReleaseExpiryInvalid)},
      {"issue time before expiry check", [](auto& p) { p.issued_at = "x", p.expires_at = "y"; },
       std::string(kReleaseIssueTimeInvalid)},
      {"agent URL not a URL", [](auto& p) { p.products.agent.url = "releases.vqx.example/a"; },
       std::string(kReleaseUrlInvalid)},
      {"desktop over http", [](auto& p) { p.products.desktop.url = "http://releases.vqx.example/d"; }, invalid},
      {"target URL not a URL", [](auto& p) { p.products.target.url = "::"; }, std::string(kReleaseUrlInvalid)},
      {"query", [](auto& p) { p.products.agent.url += "?v=1"; }, invalid},
      {"empty query", [](auto& p) { p.products.agent.url += "?"; }, invalid},
      {"fragment", [](auto& p) { p.products.agent.url += "#x"; }, invalid},
      {"user name", [](auto& p) { p.products.agent.url = "https://ann@releases.vqx.example/a"; }, invalid},
      {"password", [](auto& p) { p.products.agent.url = "https://ann:pw@releases.vqx.example/a"; }, invalid},
      {"sub-domain", [](auto& p) { p.products.agent.url = "https://eu.releases.vqx.example/a"; }, invalid},
      {"other host", [](auto& p) { p.products.agent.url = "https://releases.vqx.example.net/a"; }, invalid},
      {"port on the host", [](auto& p) { p.products.agent.url = "https://releases.vqx.example:8443/a"; }, "ok"},
      {"upper-case digest", [](auto& p) { p.products.agent.sha256 = std::string(64, 'F'); }, "ok"},
      {"63-digit digest", [](auto& p) { p.products.agent.sha256 = std::string(63, 'a'); }, invalid},
      {"non-hex digest", [](auto& p) { p.products.agent.sha256 = std::string(63, 'a') + "g"; }, invalid},
      {"version without core", [](auto& p) { p.products.target.version = "latest"; }, invalid},
      {"minimum without core", [](auto& p) { p.products.agent.minimum_compatible_version = "0.4"; }, invalid},
      {"published time unreadable", [](auto& p) { p.products.desktop.published_at = "2026-12-01"; }, invalid},
      {"other schema", [](auto& p) { p.schema = "vqx.release-catalog.v2"; }, invalid},
  };
  for (const auto& c : cases) {
    // A new catalog for each case keeps one change from leaking into the next.
    auto payload = catalog();
    c.change(payload);
    EXPECT_EQ(outcome(payload), c.expected) << c.name;
  }
  // Here the catalog is valid and the version argument is at fault: "dev" has no numeric core to
  // compare with.
  EXPECT_EQ(outcome(catalog(), "dev"), invalid);
}

TEST(ReleaseCatalog, DecodesStrictlyAllThreeProducts) {
  const std::string entry =
      R"({"version":"0.5.0","url":"https://r/a","sha256":"ab","publishedAt":"t","minimumCompatibleVersion":"0.4.0"})";
  const std::string document = R"({"schema":"s","issuedAt":"i","expiresAt":"e","products":{"agent":)" + entry +
                               R"(,"target":)" + entry + R"(,"desktop":)" + entry + "}}";
  // The times and digest are nonsense such as "i" and "ab", yet decoding succeeds: it checks the
  // shape, and the values are left to validate_release_catalog.
  const auto decoded = ReleaseCatalogPayload::from_json(*parse_json(document));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->products.agent.minimum_compatible_version, "0.4.0");

  std::string unknown = document;
  // Position 1 is just after the opening brace, so the added member keeps the JSON well formed and
  // strictness is what refuses it.
  unknown.insert(1, R"("extra":1,)");
  EXPECT_FALSE(ReleaseCatalogPayload::from_json(*parse_json(unknown)).has_value());
  // Cuts the text before the desktop member and closes the products and the outer object again,
  // which leaves valid JSON with one product missing.
  std::string no_desktop = document.substr(0, document.find(R"(,"desktop")")) + "}}";
  EXPECT_FALSE(ReleaseCatalogPayload::from_json(*parse_json(no_desktop)).has_value());
}

TEST(ReleaseCatalog, OnlyPlainVersionsNameAPackageFile) {
  // The explicit length 7 keeps the embedded NUL and the "x" after it; built from the pointer
  // alone, the string would end at "1.0.0" and be accepted. Single dots are fine in a suffix, but
  // two in a row are refused even without a slash.
  const std::pair<std::string, bool> cases[] = {
      {"0.5.0", true},
      {"0.5.0-beta.2", true},
      {"0.5.0-rc_1+build.7", true},
      {"1.0.0/../../x", false},
      {"1.0.0/x", false},
      {std::string("1.0.0\0x", 7), false},
      {"1.0.0-..", false},
      {"1.0.0-a..b", false},
      {"1.0.0 x", false},
      {"1.0.0-\xC3\xA9", false},
      {"1.0.0\\x", false},
      {"latest", false},
  };
  for (const auto& [version, safe] : cases) EXPECT_EQ(release_version_names_a_file(version), safe) << version;
}

TEST(ReleaseCatalog, NewerMeansAtLeastTheMinimumAndBelowTheRelease) {
  EXPECT_TRUE(release_is_newer_than(release("0.5.0"), "0.4.12-beta.1"));
  // A final release does not count as newer than its own beta: both have the core 0.4.12, so the
  // suffix does not decide.
  EXPECT_FALSE(release_is_newer_than(release("0.4.12"), "0.4.12-beta.1"));
  auto too_old = release("0.5.0");
  // The running core 0.4.12 is below the minimum 0.4.13, so the release is not offered even though
  // 0.5.0 is higher.
  too_old.minimum_compatible_version = "0.4.13";
  EXPECT_FALSE(release_is_newer_than(too_old, "0.4.12-beta.1"));
}

}  // namespace
}  // namespace vqx
