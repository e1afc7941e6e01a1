#include "updater/install_request.h"

#include "product/system_layout.h"
#include "product/updater_tools.h"
#include "protocol/release_catalog.h"
#include "protocol/version.h"
#include "updater/expected_versions.h"
#include "updater/install_checks.h"
#include "updater/installed_versions.h"
#include "updater/package_path.h"
#include "updater/staged_package.h"

namespace vqx::updater {
namespace {

constexpr std::string_view kNotNewer = "Updater rejected an update that is not newer than the installed Agent engine.";
constexpr std::string_view kUnsupportedVersion = "Updater rejected unsupported signed release version metadata.";
constexpr std::string_view kUnlisted = "Updater rejected an unlisted or non-forward package.";
constexpr std::string_view kAppReleaseMismatch =
    "Updater rejected an Agent application release whose version differs from the Agent release.";
constexpr std::string_view kAppMissing = "Updater application package is unavailable.";
constexpr std::string_view kAppUnlisted = "Updater rejected an unlisted Agent application package.";

AgentError rejection(std::string_view message) { return AgentError::message(std::string(message)); }

// The application's package, which the engine downloads under a fixed name
// beside its own, opened by the same rules as the engine's package and staged.
Result<StagedPackage> stage_application(const std::filesystem::path& package, uid_t sender,
                                        const AgentRelease& release, const UpdaterLayout& layout) {
  if (release.desktop_version != release.version) return rejection(kAppReleaseMismatch);
  if (!release_version_names_a_file(release.version)) return rejection(kUnsupportedVersion);
  const auto sibling = package.parent_path() / application_package_file_name(release.version);
  auto source = validate_path(sibling, sender, layout.package_location);
  if (source.has_error()) {
    if (source.error().text() == kPackageUnavailable) return rejection(kAppMissing);
    return std::move(source).error();
  }
  return stage_package(source->get(), layout.staging_parent);
}

// A staged copy's digest against the catalog's, then its signature and archive.
Result<void> verify_staged(const StagedPackage& staged, std::string_view sha256, std::string_view unlisted,
                           std::string_view package_name, Env& env, const UpdaterLayout& layout) {
  // The catalog's digest is compared as written: a digest the catalog spells
  // in upper case never matches, so such a catalog installs nothing.
  VQX_TRY(const std::string digest, file_sha256(staged.copy()));
  if (digest != sha256) return rejection(unlisted);
  VQX_RETURN_IF_ERROR(check_package_signature(staged.copy(), layout, env.processes()));
  return check_package_archive(staged.copy(), package_name, layout, env.processes());
}

}  // namespace

Result<std::string> install_requested_package(const std::filesystem::path& package, uid_t sender, Env& env,
                                              const UpdaterLayout& layout, const ReleaseLookup& lookup_release) {
  // The path is resolved once; the copy is made from what that walk opened.
  VQX_TRY(const UniqueFd source, validate_path(package, sender, layout.package_location));
  VQX_TRY(StagedPackage staged, stage_package(source.get(), layout.staging_parent));
  VQX_TRY(const AgentRelease release, lookup_release());

  InstalledSystem installed(layout, env.processes());
  VQX_TRY(const std::string installed_version, installed.installed_agent_version());
  if (!release_is_newer(installed_version, release.minimum_compatible_version, release.version)) {
    return rejection(kNotNewer);
  }
  const auto expected = expected_versions(release.version);
  if (!expected) return rejection(kUnsupportedVersion);
  VQX_RETURN_IF_ERROR(verify_staged(staged, release.sha256, kUnlisted, engine_package_name(), env, layout));

  // Where the application comes in a package of its own and is installed,
  // it depends on the engine of exactly its version, so both are updated by
  // one installation.
  std::vector<std::filesystem::path> copies{staged.copy()};
  bool separate_application = false;
  if (platform::kUpdaterPlatform.app_is_separate_package) {
    VQX_TRY(separate_application, installed.application_installed());
  }
  StagedPackage application;
  if (separate_application) {
    VQX_TRY(application, stage_application(package, sender, release, layout));
    VQX_RETURN_IF_ERROR(
        verify_staged(application, release.desktop_sha256, kAppUnlisted, application_package_name(), env, layout));
    copies.push_back(application.copy());
  }
  VQX_RETURN_IF_ERROR(install_packages(copies, layout, env.processes()));
  VQX_RETURN_IF_ERROR(installed.verify_installed_versions(*expected));
  return release.version;
}

}  // namespace vqx::updater
