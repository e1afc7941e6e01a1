// ReleaseCatalogPayload: the service's signed statement of the current
// release of each product (where to download it, its digest, the oldest
// version that may update to it), and the checks the engine makes before it
// believes one. The updater shares these checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "os/utc_time.h"
#include "product/build_config.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kReleaseCatalogSchema = "vqx.release-catalog.v1";

inline constexpr std::string_view kReleaseIssueTimeInvalid = "VQX release metadata has an invalid issue time";
inline constexpr std::string_view kReleaseExpiryInvalid = "VQX release metadata has an invalid expiry";
inline constexpr std::string_view kReleaseUrlInvalid = "VQX release URL is invalid";
inline constexpr std::string_view kReleaseMetadataInvalid = "VQX release metadata is invalid";
inline constexpr std::string_view kReleaseUrlNotTrusted = "VQX release URL is not trusted";

struct ProductRelease {
  std::string version;
  std::string url;
  std::string sha256;
  std::string published_at;
  std::string minimum_compatible_version;

  static std::optional<ProductRelease> from_json(const JsonValue& value);

  friend bool operator==(const ProductRelease&, const ProductRelease&) = default;
};

struct ReleaseProducts {
  ProductRelease agent;
  ProductRelease target;
  ProductRelease desktop;

  friend bool operator==(const ReleaseProducts&, const ReleaseProducts&) = default;
};

struct ReleaseCatalogPayload {
  std::string schema;
  std::string issued_at;
  std::string expires_at;
  ReleaseProducts products;

  static std::optional<ReleaseCatalogPayload> from_json(const JsonValue& document);

  friend bool operator==(const ReleaseCatalogPayload&, const ReleaseCatalogPayload&) = default;
};

// The times, every product entry (all three, though the engine uses only the
// agent's), the schema, the freshness window and the current version's core,
// in that order; every failure is Protocol.
Result<void> validate_release_catalog(const ReleaseCatalogPayload& payload, std::string_view current_version,
                                      UtcTime now, std::string_view release_host = build::kReleaseHost);

// "https", exactly `release_host`, no user, password, query or fragment.
bool release_url_is_trusted(std::string_view url, std::string_view release_host = build::kReleaseHost);

// Whether the version text can stand in a package file name: a version core,
// then only letters, digits, ".", "-", "+" and "_", and no "..". A signed
// catalog is trusted for what it says, not for being safe to put in a path.
bool release_version_names_a_file(std::string_view version);

// Whether `release` is an update for an engine of `current_version`.
bool release_is_newer_than(const ProductRelease& release, std::string_view current_version);

}  // namespace vqx
