/*
 * Runs the signature tool, the archive tool and the installer through the process runner and turns
 * each outcome into success or a rejection text. Both checks take their settings from one helper,
 * so they use the same pin and environment. Nothing here enforces an order: install_packages
 * checks no package itself, so the caller must first pass the same staged file through both
 * checks.
 */
#include "updater/install_checks.h"

#include "product/package_checks.h"
#include "product/system_layout.h"
#include "product/updater_tools.h"

namespace vqx::updater {
namespace {

AgentError rejection(std::string_view message) { return AgentError::message(std::string(message)); }

// The engine's package checks on the updater's tools, with only the policy
// and keyring our installed package brought, beside the trust pin.
PackageCheckSettings updater_package_checks(const UpdaterLayout& layout) {
  const std::filesystem::path pin = layout.installed(layout_path(kSystemLayout.trust_file).string());
  PackageCheckSettings settings = package_check_settings(pin);
  // The layout's tools and environment replace whatever package_check_settings filled in, so these
  // must be set after that call.
  settings.signature_tool = layout.tools.signature_check;
  settings.archive_tool = layout.tools.archive_check;
  settings.environment = layout.tool_environment;
  return settings;
}

}  // namespace

std::string engine_package_name() { return platform_text(platform::kUpdaterPlatform.package_name); }

std::string application_package_name() { return std::string(platform::kUpdaterPlatform.app_package_name); }

Result<void> check_package_signature(const std::filesystem::path& package, const UpdaterLayout& layout,
                                     ProcessRunner& runner) {
  // The same settings build the command and judge its result. An error in `run` means there is no
  // result to judge, which has a text of its own.
  const PackageCheckSettings settings = updater_package_checks(layout);
  auto run = runner.capture(signature_check_invocation(package, settings), kPackageToolOutputLimits);
  if (run.has_error()) return rejection("Updater could not inspect the package signature.");
  if (!signature_run_accepted(*run, settings)) return rejection(platform::kUpdaterPlatform.signature_rejected);
  return ok();
}

Result<void> check_package_archive(const std::filesystem::path& package, std::string_view package_name,
                                   const UpdaterLayout& layout, ProcessRunner& runner) {
  PackageCheckSettings settings = updater_package_checks(layout);
  // The expected name must be set before the command is built and its answer judged; it is what
  // tells the engine's package from the application's.
  settings.package_name = std::string(package_name);
  auto run = runner.capture(archive_check_invocation(package, settings), kPackageToolOutputLimits);
  if (run.has_error()) return rejection(platform_text("Updater could not run {package-checker}."));
  if (!archive_run_accepted(*run, settings)) {
    return rejection(platform_text("Updater rejected the package through {package-checker}."));
  }
  return ok();
}

Result<void> install_packages(const std::vector<std::filesystem::path>& packages, const UpdaterLayout& layout,
                              ProcessRunner& runner) {
  auto arguments = layout.package_root_arguments();
  arguments.push_back("--install");
  for (const auto& package : packages) arguments.push_back(package.string());
  // The installer's output is dropped, so its exit status is the only evidence here. An error
  // means it gave no status; a nonzero status means it ran and failed, and nothing is rolled back.
  auto status = runner.discard(tool_invocation(layout, layout.tools.installer, arguments));
  if (status.has_error()) return rejection(platform::kUpdaterPlatform.installer_not_started);
  if (*status != 0) return rejection(platform_text("{installer} did not complete the VQX update."));
  return ok();
}

}  // namespace vqx::updater
