// The service client of the update commands: always the default origins of
// this build, not an enrollment's, so that a machine that is not enrolled can
// update too.
#pragma once

#include <filesystem>

#include "client/control_client.h"
#include "error/result.h"

namespace vqx::update {

inline constexpr std::string_view kReleaseNotPublished = "VQX signed release information is not published yet";

Result<ControlClient> update_client(const std::filesystem::path& trust_file);

// The same client over a transport for package downloads: bounded by its
// progress (HttpsClientSettings::package_download), not by a total time, so
// that a slow but steady link can still fetch an update.
Result<ControlClient> package_client(const std::filesystem::path& trust_file);

// The verified catalog the client fetches; Protocol kReleaseNotPublished without one.
Result<ReleaseCatalogPayload> published_release_catalog(ControlClient& client);

}  // namespace vqx::update
