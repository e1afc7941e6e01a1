// The release catalog past its signature: the fuzzed bytes are the payload,
// signed with the fixed service key, so every rule after the signature (the
// three entries, their URLs and digests, the freshness window, the version
// comparisons) is reached. The selector byte moves the clock across the
// window. What the engine later builds from a catalog it accepted must hold:
// every URL of an accepted catalog is on the release host, and a version
// that may name a package file cannot leave the folder it is put in.
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "os/utc_time.h"
#include "protocol/release_catalog.h"
#include "protocol/signed_envelope.h"

namespace {

constexpr std::string_view kReleaseHost = "releases.vqx.example";
constexpr std::string_view kCurrentVersion = "0.4.12-beta.1";
constexpr std::int64_t kNow = 1'800'000'000;  // the issue time of the seeds

bool stays_in_its_folder(std::string_view version) {
  return !version.empty() && version.find('/') == std::string_view::npos &&
         version.find('\0') == std::string_view::npos && version.find("..") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqx;
  const auto [selector, payload] = fuzz::select(data, size);
  const auto catalog = verify_envelope<ReleaseCatalogPayload>(fuzz::signed_by_service(payload), fuzz::service_pin());
  if (catalog.has_error()) return 0;
  const UtcTime now{kNow + (static_cast<std::int64_t>(selector) - 128) * 8, 0};
  const bool accepted = validate_release_catalog(catalog.value(), kCurrentVersion, now, kReleaseHost).has_value();
  const ReleaseProducts& products = catalog.value().products;
  for (const ProductRelease* release : {&products.agent, &products.target, &products.desktop}) {
    if (accepted) fuzz::require(release_url_is_trusted(release->url, kReleaseHost));
    if (release_version_names_a_file(release->version)) fuzz::require(stays_in_its_folder(release->version));
    (void)release_is_newer_than(*release, kCurrentVersion);
  }
  return 0;
}
