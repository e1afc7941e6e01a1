// The release area: a published agent package and the signed release
// catalog that names it ("/v1/releases"), and the package itself from
// "/v1/release-packages/" on the API listener, whose host (127.0.0.1) is the
// trusted release host of a loopback build.
//
// Publication is a folder "releases" in the data directory: "release.json"
// (version, minimum compatible version, package file name, digest, and those
// of the desktop application's package when one is published) and the
// packages beside it. Without one, "/v1/releases" answers 404.
//
// Fault switch "release":
//   "expired"           the catalog's window has passed
//   "future"            issued 120 seconds ahead
//   "wrong-digest"      the agent release names another digest
//   "oversized-length"  the package answer declares 536870913 bytes
//   "longer-body"       the package answer sends more bytes than it declares
//   "untrusted-host"    the agent release's URL names "localhost"
//   "tampered"          the catalog payload is changed after signing
#pragma once

#include <filesystem>
#include <string>

#include "testservice/service_context.h"

namespace vqx::testservice {

struct ReleasePublication {
  std::filesystem::path package;
  std::string version;
  std::string minimum_version;
  // The desktop application's package, published as the catalog's desktop
  // release of the same versions; none when empty.
  std::filesystem::path application;
};

// Copies the package into the data directory's "releases" folder and records
// it; replaces an earlier publication. On failure returns false and sets `error`.
bool publish_release(const std::filesystem::path& data_directory, const ReleasePublication& publication,
                     std::string& error);

void add_release_routes(httplib::Server& api, const ServiceContext& context,
                        const std::filesystem::path& data_directory);

}  // namespace vqx::testservice
