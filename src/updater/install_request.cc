#include "updater/install_request.h"

#include "protocol/version.h"
#include "updater/expected_versions.h"
#include "updater/installed_versions.h"
#include "updater/package_checks.h"
#include "updater/package_path.h"
#include "updater/staged_package.h"

namespace vqx::updater {
namespace {

constexpr std::string_view kNotNewer = "Updater rejected an update that is not newer than the installed Agent engine.";
constexpr std::string_view kUnsupportedVersion = "Updater rejected unsupported signed release version metadata.";
constexpr std::string_view kUnlisted = "Updater rejected an unlisted or non-forward package.";

AgentError rejection(std::string_view message) { return AgentError::message(std::string(message)); }

}  // namespace

Result<std::string> install_requested_package(const std::filesystem::path& package, uid_t sender,
                                              InstallContext& context) {
  const UpdaterLayout& layout = context.layout;
  // The path is resolved once; the copy is made from what that walk opened.
  VQX_TRY(const UniqueFd source, validate_path(package, sender, layout.package_location));
  VQX_TRY(StagedPackage staged, stage_package(source.get(), layout.staging_parent));
  VQX_TRY(const AgentRelease release, context.lookup_release());

  InstalledSystem installed(layout, context.runner);
  VQX_TRY(const std::string installed_version, installed.installed_agent_version());
  if (!release_is_newer(installed_version, release.minimum_compatible_version, release.version)) {
    return rejection(kNotNewer);
  }
  const auto expected = expected_versions(release.version);
  if (!expected) return rejection(kUnsupportedVersion);
  // The catalog's digest is compared as written: a digest the catalog spells
  // in upper case never matches, so such a catalog installs nothing.
  VQX_TRY(const std::string digest, file_sha256(staged.copy()));
  if (digest != release.sha256) return rejection(kUnlisted);

  VQX_RETURN_IF_ERROR(check_package_signature(staged.copy(), layout, context.runner));
  VQX_RETURN_IF_ERROR(check_package_archive(staged.copy(), layout, context.runner));
  VQX_RETURN_IF_ERROR(install_package(staged.copy(), layout, context.runner));
  VQX_RETURN_IF_ERROR(installed.verify_installed_versions(*expected));
  return release.version;
}

}  // namespace vqx::updater
