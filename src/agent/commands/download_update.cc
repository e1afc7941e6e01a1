// download-update: fetch the agent's newer release into the "updates" folder
// of the default state directory, verify its digest, signature and archive,
// and print where it is. Where the desktop application is installed from a
// package of its own, which depends on the engine of exactly its version, the
// catalog's desktop release of the same version is fetched and verified too,
// under a fixed name beside the engine's package, where the updater looks
// for it.
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "agent/commands/commands.h"
#include "agent/update/update_client.h"
#include "client/release_download.h"
#include "os/file_layer.h"
#include "product/build_config.h"
#include "product/installed_application.h"
#include "product/package_checks.h"
#include "product/system_layout.h"
#include "product/updater_tools.h"
#include "product/user_state_directory.h"
#include "state/state_directory.h"

namespace vqx::cli {
namespace {

constexpr std::string_view kAlreadyCurrent =
    "This VQX Agent is already current or the published update is not backward compatible";
constexpr std::string_view kNotSigned = "VQX update is not signed by the expected {package-signer}";
constexpr std::string_view kArchiveRejected = "{package-checker} rejected the VQX update package";
constexpr std::string_view kApplicationReleaseMismatch =
    "VQX desktop application release does not match the VQX Agent release";

Result<void> remove_existing(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) return AgentError::io(error.value(), {"remove", path.string()});
  return ok();
}

Result<void> verify_package(const std::filesystem::path& package, const std::filesystem::path& trust,
                            std::string_view package_name) {
  PackageCheckSettings settings = package_check_settings(trust);
  settings.package_name = std::string(package_name);
  VQX_TRY(const bool signed_by_us, package_signature_accepted(package, settings));
  if (!signed_by_us) {
    (void)remove_if_present(package);
    return AgentError::protocol(platform_text(kNotSigned));
  }
  VQX_TRY(const bool archive_ours, package_archive_accepted(package, settings));
  if (!archive_ours) {
    (void)remove_if_present(package);
    return AgentError::protocol(platform_text(kArchiveRejected));
  }
  return ok();
}

// Downloads `release` to `package` and verifies it as the package `name`.
Result<void> fetch_package(ControlClient& downloader, const ProductRelease& release,
                           const std::filesystem::path& package, const std::filesystem::path& trust,
                           std::string_view name) {
  VQX_RETURN_IF_ERROR(remove_existing(package));
  VQX_RETURN_IF_ERROR(downloader.download_release(release, package));
  return verify_package(package, trust, name);
}

}  // namespace

Result<void> download_update_command(CommandContext& context) {
  VQX_TRY(const auto trust, context.options.trust_file());
  VQX_TRY(ControlClient client, update::update_client(trust));
  VQX_TRY(const ReleaseCatalogPayload catalog, update::published_release_catalog(client));
  const ProductRelease& agent = catalog.products.agent;
  if (!release_is_newer_than(agent, build::kAgentVersion)) return AgentError::invalid_input(kAlreadyCurrent);
  // The version becomes part of a file name: a signed catalog is believed, but
  // it must not be able to write outside "updates".
  if (!release_version_names_a_file(agent.version)) return AgentError::protocol(kReleaseMetadataInvalid);

  VQX_TRY(const bool with_application, separate_application_installed());
  const ProductRelease& desktop = catalog.products.desktop;
  if (with_application && desktop.version != agent.version) return AgentError::protocol(kApplicationReleaseMismatch);

  VQX_TRY(const StateDirectory state, default_state_directory());
  const std::filesystem::path updates = state.updates_directory();
  const std::filesystem::path package = updates / package_file_name(agent.version);
  VQX_TRY(ControlClient downloader, update::package_client(trust));
  VQX_RETURN_IF_ERROR(
      fetch_package(downloader, agent, package, trust, platform_text(platform::kUpdaterPlatform.package_name)));
  if (with_application) {
    VQX_RETURN_IF_ERROR(fetch_package(downloader, desktop, updates / application_package_file_name(agent.version),
                                      trust, platform::kUpdaterPlatform.app_package_name));
  }
  context.out << package.string() << "\n";
  return ok();
}

}  // namespace vqx::cli
