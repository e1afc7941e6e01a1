/*
 * Turns parsed JSON into a release catalog and decides whether its contents are acceptable.
 * Reading and checking are separate steps: the from_json functions give nothing unless the reader
 * finishes cleanly, but they leave dates, digests, URLs and versions as unchecked text, so
 * validate_release_catalog has to pass before a caller acts on an entry. It checks the three
 * products one after another and reports the first failure. The remaining functions answer single
 * questions about a URL, a version text or an entry.
 */
#include "protocol/release_catalog.h"

#include <algorithm>

#include "protocol/compatibility_payload.h"
#include "protocol/version.h"
#include "text/hex.h"
#include "text/json_object_reader.h"
#include "text/url_parts.h"

namespace vqx {
namespace {

// SHA-256 in hex of either case: the download compares it case-blind.
bool valid_digest_text(std::string_view text) { return text.size() == 64 && is_hex_text(text); }

std::optional<ReleaseProducts> products_from_json(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  ReleaseProducts products;
  JsonObjectReader r(*value);
  // A bad entry marks the reader as failed but does not stop the other reads; finish() below then
  // turns the mark into nothing for the whole set. Two good products and one bad one therefore
  // give no products at all.
  const auto read = [&](std::string_view key, ProductRelease& out) {
    const JsonValue* member = r.member(key, true);
    auto release = member ? ProductRelease::from_json(*member) : std::nullopt;
    if (!release) return r.fail();
    out = std::move(*release);
  };
  read("agent", products.agent);
  read("target", products.target);
  read("desktop", products.desktop);
  if (!r.finish()) return std::nullopt;
  return products;
}

// The URL parse decides between the two messages; every other rule of an
// entry fails as invalid metadata.
Result<void> validate_release(const ProductRelease& release, std::string_view release_host) {
  if (!parse_absolute_url(release.url)) return AgentError::protocol(kReleaseUrlInvalid);
  // The versions and the publication time only have to parse here, and their values are dropped.
  // Comparing versions is left to release_is_newer_than.
  const bool valid = release_url_is_trusted(release.url, release_host) && valid_digest_text(release.sha256) &&
                     version_core(release.version).has_value() &&
                     version_core(release.minimum_compatible_version).has_value() &&
                     parse_rfc3339(release.published_at).has_value();
  if (!valid) return AgentError::protocol(kReleaseMetadataInvalid);
  return ok();
}

}  // namespace

std::optional<ProductRelease> ProductRelease::from_json(const JsonValue& value) {
  ProductRelease release;
  JsonObjectReader r(value);
  r.required_string("version", release.version);
  r.required_string("url", release.url);
  r.required_string("sha256", release.sha256);
  r.required_string("publishedAt", release.published_at);
  r.required_string("minimumCompatibleVersion", release.minimum_compatible_version);
  if (!r.finish()) return std::nullopt;
  return release;
}

std::optional<ReleaseCatalogPayload> ReleaseCatalogPayload::from_json(const JsonValue& document) {
  ReleaseCatalogPayload p;
  JsonObjectReader r(document);
  r.required_string("schema", p.schema);
  r.required_string("issuedAt", p.issued_at);
  r.required_string("expiresAt", p.expires_at);
  // A missing member arrives as a null pointer, which products_from_json accepts and answers with
  // nothing, so absent and malformed products take the same path.
  auto products = products_from_json(r.member("products", true));
  if (!products) r.fail();
  else p.products = std::move(*products);
  if (!r.finish()) return std::nullopt;
  return p;
}

Result<void> validate_release_catalog(const ReleaseCatalogPayload& payload, std::string_view current_version,
                                      UtcTime now, std::string_view release_host) {
  // Both times are parsed first because the window check below needs their values, and each has
  // its own message.
  const auto issued_at = parse_rfc3339(payload.issued_at);
  if (!issued_at) return AgentError::protocol(kReleaseIssueTimeInvalid);
  const auto expires_at = parse_rfc3339(payload.expires_at);
  if (!expires_at) return AgentError::protocol(kReleaseExpiryInvalid);
  for (const ProductRelease* release : {&payload.products.agent, &payload.products.target, &payload.products.desktop}) {
    VQX_RETURN_IF_ERROR(validate_release(*release, release_host));
  }
  // A current_version without a version core fails here too, with the metadata message, although
  // it comes from the caller and not from the payload.
  const bool valid = payload.schema == kReleaseCatalogSchema && signed_window_holds(*issued_at, *expires_at, now) &&
                     version_core(current_version).has_value();
  if (!valid) return AgentError::protocol(kReleaseMetadataInvalid);
  return ok();
}

// A URL that does not parse gives false, not an error. The host must be equal as a whole, so a
// subdomain of release_host is refused.
bool release_url_is_trusted(std::string_view url, std::string_view release_host) {
  const auto parts = parse_absolute_url(url);
  return parts && parts->scheme == "https" && parts->host == release_host && !parts->has_user &&
         !parts->has_password && !parts->has_options && !parts->has_query && !parts->has_fragment;
}

bool release_version_names_a_file(std::string_view version) {
  if (!version_core(version)) return false;
  // A dot is an allowed character below, so the pair needs its own test: "1.2.0-a..b" has only
  // allowed characters and is still refused.
  if (version.find("..") != std::string_view::npos) return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    // The ranges are spelled out so that the answer does not depend on the locale. Slashes,
    // backslashes, colons and spaces fall outside them.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '+' || c == '_';
  });
}

bool release_is_newer_than(const ProductRelease& release, std::string_view current_version) {
  // All three arguments are plain text, so a swapped order would still compile: current version,
  // oldest version that may update, offered version.
  return release_is_newer(current_version, release.minimum_compatible_version, release.version);
}

}  // namespace vqx
