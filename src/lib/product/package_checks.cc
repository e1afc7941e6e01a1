/*
 * Builds the command lines for the signature and archive tools, runs them and decides from their
 * exit status and output whether an update package is acceptable. The settings are put together
 * once from the layout, the build's values and the trust file's folder, then passed to each step.
 * Deciding is kept apart from running, so a caller that runs the tools its own way can use the
 * same invocations and the same decisions.
 */
#include "product/package_checks.h"

#include "product/build_config.h"
#include "product/updater_tools.h"
#include "text/utf8.h"

namespace vqx {
namespace {

// The value of "Name: value" on a line of its own in control-field output.
std::optional<std::string_view> field_value(std::string_view text, std::string_view name) {
  // The first matching line wins. A last line without a line end is still read, because the
  // remaining text then becomes empty and ends the loop.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The colon must follow the name directly, so "Package-Type: deb" is not taken for the field
    // "Package".
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    return line;
  }
  return std::nullopt;
}

}  // namespace

PackageCheckSettings package_check_settings(const std::filesystem::path& trust_file, const SystemLayout& layout) {
  // For a trust file "/etc/vqx-agent/trust-v1.json" the Linux layout gives
  // "/etc/vqx-agent/debsig/policies" and "/etc/vqx-agent/debsig/keyrings".
  const std::filesystem::path beside = trust_file.parent_path();
  return PackageCheckSettings{
      .signature_tool = std::filesystem::path(std::string(layout.signature_tool)),
      .archive_tool = std::filesystem::path(std::string(layout.archive_tool)),
      .policies = beside / std::string(layout.signature_policies),
      .keyrings = beside / std::string(layout.signature_keyrings),
      .expected_key = std::string(build::kPackageSigningKey),
      .package_name = platform_text(platform::kUpdaterPlatform.package_name),
      .architecture = std::string(kPackageArchitecture),
      .environment = {std::string(platform::kToolSearchPath)},
  };
}

bool signature_run_accepted(const CapturedRun& run, const PackageCheckSettings& settings) {
  if (run.exit_status != 0 || run.out_exceeded || run.err_exceeded) return false;
  // Both streams are searched as one text, so it does not matter on which of them the tool writes
  // its report.
  const std::string report = lossy_utf8(run.out + run.err);
  if (report.find("Verified package from") == std::string::npos) return false;
  if (settings.expected_key.empty()) return true;
  // The verbose report names the policy folder it verified under, which is
  // named by the signing key's id: that must be the expected key's.
  const std::string used = "Using policy directory: " + (settings.policies / settings.expected_key).string() + "\n";
  // The line end in the searched text makes the folder name match to its end; without it, a longer
  // name that merely starts with the expected key would match too.
  return report.find(used) != std::string::npos;
}

bool archive_run_accepted(const CapturedRun& run, const PackageCheckSettings& settings) {
  if (run.exit_status != 0 || run.out_exceeded || run.err_exceeded) return false;
  // A missing field comes back as no value, which equals no string, so the package is refused.
  return field_value(run.out, "Package") == settings.package_name &&
         field_value(run.out, "Architecture") == settings.architecture;
}

ToolInvocation signature_check_invocation(const std::filesystem::path& package, const PackageCheckSettings& settings) {
  // The verbose report names the policy used, which the decision reads.
  return {settings.signature_tool,
          {"--verbose", "--policies-dir", settings.policies.string(), "--keyrings-dir", settings.keyrings.string(),
           package.string()},
          settings.environment};
}

ToolInvocation archive_check_invocation(const std::filesystem::path& package, const PackageCheckSettings& settings) {
  // With two fields asked for, dpkg-deb prints "Name: value" lines, the form that field_value
  // reads; for a single field it would print the bare value.
  return {settings.archive_tool, {"--field", package.string(), "Package", "Architecture"}, settings.environment};
}

Result<bool> package_signature_accepted(const std::filesystem::path& package, const PackageCheckSettings& settings) {
  // A failed run returns its error here, so false only means that the tool ran and its result was
  // not accepted.
  VQX_TRY(const CapturedRun run, run_captured(signature_check_invocation(package, settings), kPackageToolOutputLimits));
  return signature_run_accepted(run, settings);
}

Result<bool> package_archive_accepted(const std::filesystem::path& package, const PackageCheckSettings& settings) {
  VQX_TRY(const CapturedRun run, run_captured(archive_check_invocation(package, settings), kPackageToolOutputLimits));
  return archive_run_accepted(run, settings);
}

}  // namespace vqx
