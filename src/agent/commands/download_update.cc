// download-update: fetch the agent's newer release into the "updates" folder
// of the default state directory, verify its digest, signature and archive,
// and print where it is.
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "client/release_download.h"
#include "commands/commands.h"
#include "config/state_directory.h"
#include "platform/build_config.h"
#include "platform/file_layer.h"
#include "platform/package_checks.h"
#include "platform/system_layout.h"
#include "update/update_client.h"

namespace vqx::cli {
namespace {

constexpr std::string_view kAlreadyCurrent =
    "This VQX Agent is already current or the published update is not backward compatible";
constexpr std::string_view kNotSigned = "VQX update is not signed by the expected {package-signer}";
constexpr std::string_view kArchiveRejected = "{package-checker} rejected the VQX update package";

Result<void> remove_existing(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) return AgentError::io(error.value());
  return ok();
}

Result<void> verify_package(const std::filesystem::path& package, const std::filesystem::path& trust) {
  const PackageCheckSettings settings = package_check_settings(trust);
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

  VQX_TRY(const auto state, default_state_directory());
  const std::filesystem::path package = state / kUpdatesDirectoryName / package_file_name(agent.version);
  VQX_RETURN_IF_ERROR(remove_existing(package));
  VQX_TRY(ControlClient downloader, update::package_client(trust));
  VQX_RETURN_IF_ERROR(downloader.download_release(agent, package));
  VQX_RETURN_IF_ERROR(verify_package(package, trust));
  context.out << package.string() << "\n";
  return ok();
}

}  // namespace vqx::cli
