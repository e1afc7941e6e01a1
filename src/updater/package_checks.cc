/*
 * Drives outside package tools over a package file and turns their exit status and output into
 * success or a Message error. The signature check and the archive check only read the package; the
 * install step changes the system and repeats neither check, so its caller must have run both
 * first. A tool that fails to start and a tool that reports failure get separate rejection texts.
 */
#include "updater/package_checks.h"

#include "platform/system_layout.h"
#include "platform/updater_tools.h"
#include "platform/utf8.h"

namespace vqx::updater {
namespace {

AgentError rejection(std::string_view message) { return AgentError::message(std::string(message)); }

std::string package_name() { return platform_text(platform::kUpdaterPlatform.package_name); }

}  // namespace

Result<void> check_package_signature(const std::filesystem::path& package, const UpdaterLayout& layout,
                                     ToolRunner& runner) {
  // Only the policy and keyring our installed package brought, beside the
  // trust pin, are consulted.
  const std::filesystem::path beside_pin = layout_path(kSystemLayout.trust_file).parent_path();
  const std::vector<std::string> arguments = {
      "--policies-dir", layout.installed((beside_pin / kSystemLayout.signature_policies).string()).string(),
      "--keyrings-dir", layout.installed((beside_pin / kSystemLayout.signature_keyrings).string()).string(),
      package.string()};
  auto run = runner.capture(tool_invocation(layout, layout.tools.signature_check, arguments), CaptureLimits{});
  if (run.has_error()) return rejection("Updater could not inspect the package signature.");
  // Exit status 0 is not enough: the output must also fit the capture limit, be valid UTF-8 and
  // contain the tool's success phrase.
  const bool verified = run->exit_status == 0 && !run->out_exceeded && is_valid_utf8(run->out) &&
                        run->out.find("Verified package from") != std::string::npos;
  if (!verified) return rejection(platform::kUpdaterPlatform.signature_rejected);
  return ok();
}

Result<void> check_package_archive(const std::filesystem::path& package, const UpdaterLayout& layout,
                                   ToolRunner& runner) {
  auto run = runner.capture(
      tool_invocation(layout, layout.tools.archive_check, {"--field", package.string(), "Package", "Architecture"}),
      CaptureLimits{});
  if (run.has_error()) return rejection(platform_text("Updater could not run {package-checker}."));
  // The whole output is compared, so a missing field, an extra line or another order is refused
  // too. If the build expects amd64, a package reporting "Architecture: arm64" differs in its
  // second line and is rejected.
  const std::string expected =
      "Package: " + package_name() + "\nArchitecture: " + std::string(kPackageArchitecture) + "\n";
  if (run->exit_status != 0 || run->out_exceeded || run->out != expected) {
    return rejection(platform_text("Updater rejected the package through {package-checker}."));
  }
  return ok();
}

Result<void> install_package(const std::filesystem::path& package, const UpdaterLayout& layout, ToolRunner& runner) {
  // The root arguments from the layout come before the install action and the package path.
  auto arguments = layout.package_root_arguments();
  arguments.insert(arguments.end(), {"--install", package.string()});
  auto status = runner.discard(tool_invocation(layout, layout.tools.installer, arguments));
  if (status.has_error()) return rejection(platform::kUpdaterPlatform.installer_not_started);
  if (*status != 0) return rejection(platform_text("{installer} did not complete the VQX update."));
  return ok();
}

}  // namespace vqx::updater
