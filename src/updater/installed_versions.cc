/*
 * Reads what is installed on this machine and compares it with a release, using the engine's
 * version output, the application's desktop entry and the package database.
 * installed_agent_version also serves before an update, to decide whether the release is newer;
 * verify_installed_versions repeats it afterwards and adds the other sources. The engine is
 * executed only after its file status and its package have passed their checks. Output and file
 * contents are parsed strictly, and a value that does not fit ends in a rejection instead of a
 * guess.
 */
#include "updater/installed_versions.h"

#include <cerrno>

#include "os/at_entry_identity.h"
#include "os/file_layer.h"
#include "product/build_config.h"
#include "product/installed_application.h"
#include "product/system_layout.h"
#include "product/updater_tools.h"
#include "text/utf8.h"

namespace vqx::updater {
namespace {

constexpr std::string_view kEngineUnavailable = "Installed Agent engine is unavailable for update eligibility.";
constexpr std::string_view kEngineUnsafe = "Installed Agent engine ownership or permissions are unsafe.";
constexpr std::string_view kEngineNotVerified = "Updater could not verify the installed Agent engine signature.";
constexpr std::string_view kEngineNotInspected = "Updater could not inspect the installed Agent engine signature.";
constexpr std::string_view kEngineDetailsInvalid = "Installed Agent engine signature details were invalid.";
constexpr std::string_view kEngineVersionUnreadable = "Updater could not read the installed Agent engine version.";
constexpr std::string_view kEngineVersionInvalid = "Installed Agent engine returned an invalid version.";
constexpr std::string_view kEngineMismatch = "Installed Agent engine version did not match the signed release.";
constexpr std::string_view kAppUnreadable = "Updater could not read the installed Agent application version.";
constexpr std::string_view kAppIdentityMismatch =
    "Installed Agent application identity did not match the signed release.";
constexpr std::string_view kAppVersionMismatch = "Installed Agent application version did not match the signed release.";
constexpr std::string_view kAppPackageUnreadable =
    "Updater could not read whether the Agent application is installed.";
constexpr std::string_view kReceiptUnreadable = "Updater could not read the installed Agent package receipt.";
constexpr std::string_view kReceiptInvalid = "Installed Agent package receipt was invalid.";
constexpr std::string_view kReceiptMismatch =
    "Installed Agent package receipt version did not match the signed release.";

constexpr std::string_view kVersionPrefix = "VQX Agent ";
// In bytes. A larger desktop entry is refused, not cut short.
constexpr std::size_t kEntryLimit = 65536;

AgentError rejection(std::string_view message) { return AgentError::message(std::string(message)); }

std::string package_name() { return platform_text(platform::kUpdaterPlatform.package_name); }

// "1.2.3" or "1.2.3~beta.4": the two package versions a release can have.
bool is_package_version(std::string_view text) {
  const std::size_t tilde = text.find("~beta.");
  if (tilde == std::string_view::npos) return is_dotted_numbers(text, 3);
  // 6 is the length of "~beta.", so "1.2.3~beta.4" splits into "1.2.3" and "4". The release
  // spelling "1.2.3-beta.4" has no tilde and fails as dotted numbers.
  return is_dotted_numbers(text.substr(0, tilde), 3) && is_numeric_part(text.substr(tilde + 6));
}

Result<std::string> read_entry(const std::filesystem::path& path, std::size_t limit) {
  VQX_TRY(const UniqueFd fd, open_for_reading(path, FinalLink::Refuse));
  // One byte more than the limit is requested, so that a file of exactly 65536 bytes passes and a
  // longer one shows itself. The size seen earlier by read_app_value is not enough, since the file
  // may have grown since then.
  VQX_TRY(std::string text, read_at_most(fd.get(), limit + 1));
  if (text.size() > limit) return AgentError::io(EFBIG, {"read", path.string()});
  return text;
}

}  // namespace

// Only keys in the "[Desktop Entry]" group count, so the same key in an action's group is passed
// over. The first match wins. A missing key gives nullopt, while a key with no value gives an
// empty string.
std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key) {
  bool in_entry_group = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with('[')) {
      in_entry_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry_group || !line.starts_with(key)) continue;
    // What follows the key must be "=", with white space allowed before it. For the key "Name",
    // "Name = X" gives "X", but "Name[de]=X" leaves "[de]=X" and is skipped.
    line.remove_prefix(key.size());
    line = trim_white_space(line);
    if (line.starts_with('=')) return std::string(trim_white_space(line.substr(1)));
  }
  return std::nullopt;
}

// Two questions are needed: whether the package's files are still as installed, and whether the
// engine's path belongs to that package. An intact package alone would say nothing about a file
// that it does not own.
Result<void> InstalledSystem::verify_engine_package() {
  auto verify = runner_.capture(
      tool_invocation(layout_, layout_.tools.installer,
                      [&] {
                        auto arguments = layout_.package_root_arguments();
                        arguments.insert(arguments.end(), {"--verify", package_name()});
                        return arguments;
                      }()),
      CaptureLimits{});
  // dpkg lists every file that differs from what its package installed.
  if (verify.has_error() || verify->exit_status != 0 || !verify->out.empty() || verify->out_exceeded ||
      verify->err_exceeded) {
    return rejection(kEngineNotVerified);
  }

  // The database is asked for the plain system path, not the one layout_.installed gives, and the
  // expected answer below is built from the same text.
  auto arguments = layout_.package_root_arguments();
  arguments.insert(arguments.end(), {"--search", std::string(kSystemLayout.installed_engine)});
  auto owner = runner_.capture(tool_invocation(layout_, layout_.tools.package_query, arguments), CaptureLimits{});
  if (owner.has_error()) return rejection(kEngineNotInspected);
  if (owner->exit_status != 0 || owner->out_exceeded || owner->err_exceeded) return rejection(kEngineNotVerified);
  if (!is_valid_utf8(owner->out)) return rejection(kEngineDetailsInvalid);
  const std::string expected = package_name() + ": " + std::string(kSystemLayout.installed_engine);
  // The whole answer must match. A path that several packages claim is listed as "a, b: path" and
  // is therefore refused.
  if (trim_white_space(owner->out) != expected) {
    return rejection(platform::kUpdaterPlatform.engine_origin_rejected);
  }
  return ok();
}

Result<std::string> InstalledSystem::installed_agent_version() {
  const auto engine = layout_.installed(kSystemLayout.installed_engine);
  const auto status = link_status(engine);
  if (status.has_error()) return rejection(kEngineUnavailable);
  const struct stat& st = *status;
  // link_status describes the entry itself, so a symbolic link fails the regular-file test. Owner
  // and write permissions matter because this file is executed below.
  if (st.st_uid != layout_.owner_uid || !is_regular_status(st) || group_or_others_may_write(st)) {
    return rejection(kEngineUnsafe);
  }
  // Must come before the version call, which runs the engine.
  VQX_RETURN_IF_ERROR(verify_engine_package());

  VQX_TRY(const std::string line,
          bounded_command_output(runner_, tool_invocation(layout_, engine, {"--version"}), kEngineVersionUnreadable));
  const std::string suffix = platform_text(" (beta, {platform})");
  // The length test demands at least one character between prefix and suffix, and keeps the
  // subtraction below from wrapping when the two would overlap. If the platform text were "P",
  // "VQX Agent 1.2.3 (beta, P)" would have 25 characters, 10 of them prefix and 10 suffix, leaving
  // the 5 of "1.2.3".
  if (!line.starts_with(kVersionPrefix) || line.size() <= kVersionPrefix.size() + suffix.size() ||
      !line.ends_with(suffix)) {
    return rejection(kEngineVersionInvalid);
  }
  std::string version = line.substr(kVersionPrefix.size(), line.size() - kVersionPrefix.size() - suffix.size());
  // Parsed only to prove the form. Since that form has no leading zeros, callers can compare
  // versions as plain strings.
  if (!expected_versions(version)) return rejection(kEngineVersionInvalid);
  return version;
}

Result<std::string> InstalledSystem::installed_receipt_version() {
  auto arguments = layout_.package_root_arguments();
  // The tool receives a backslash and an "n" and writes the line end itself. A beta's record reads
  // "installed 1.2.3~beta.4".
  arguments.insert(arguments.end(), {"--showformat=${db:Status-Status} ${Version}\\n", "--show", package_name()});
  VQX_TRY(const std::string record,
          bounded_command_output(runner_, tool_invocation(layout_, layout_.tools.package_query, arguments),
                                 kReceiptUnreadable));
  // Only a package the database calls fully installed has a receipt.
  constexpr std::string_view kInstalled = "installed ";
  // The trailing space in the prefix makes the state match as a whole word. States such as
  // "half-installed" or "config-files" fail here.
  if (!record.starts_with(kInstalled)) return rejection(kReceiptInvalid);
  std::string version = record.substr(kInstalled.size());
  if (!is_package_version(version)) return rejection(kReceiptInvalid);
  return version;
}

Result<bool> InstalledSystem::application_installed() {
  const auto& updater = platform::kUpdaterPlatform;
  // Without a package of its own the application counts as present, so its entry is still verified
  // after an update.
  if (!updater.app_is_separate_package) return true;
  auto arguments = layout_.package_root_arguments();
  for (auto& argument : application_query_arguments()) arguments.push_back(std::move(argument));
  auto record = runner_.capture(tool_invocation(layout_, layout_.tools.package_query, arguments), CaptureLimits{});
  const auto answer = record.has_value() ? application_query_answer(*record) : std::nullopt;
  // An unclear answer must be an error and not false: false would leave the application out of the
  // update and skip its verification.
  if (!answer) return rejection(kAppPackageUnreadable);
  return *answer;
}

Result<std::string> InstalledSystem::read_app_value(std::string_view key) {
  const auto entry = layout_.installed(kSystemLayout.application_entry);
  // The entry is world-readable by design; it must still be root-owned and
  // writable by nobody else, like the engine.
  const auto status = link_status(entry);
  // The error test comes first because the later ones read the status. Every failure in this
  // method shares one text, whether the entry is missing, writable by others, too large or lacks
  // the key.
  if (status.has_error() || !is_regular_status(*status) || status->st_uid != layout_.owner_uid ||
      group_or_others_may_write(*status) || status->st_size > static_cast<off_t>(kEntryLimit)) {
    return rejection(kAppUnreadable);
  }
  auto text = read_entry(entry, kEntryLimit);
  if (text.has_error() || !is_valid_utf8(*text)) return rejection(kAppUnreadable);
  auto value = desktop_entry_value(*text, key);
  if (!value || value->empty()) return rejection(kAppUnreadable);
  return *value;
}

// The first difference decides the message. For release "1.2.3-beta.4" the engine must report that
// full text and the receipt "1.2.3~beta.4". The engine call also repeats the ownership and package
// checks, now on the newly installed file.
Result<void> InstalledSystem::verify_installed_versions(const ExpectedVersions& expected) {
  VQX_TRY(const std::string engine_version, installed_agent_version());
  if (engine_version != expected.engine_version) return rejection(kEngineMismatch);
  VQX_TRY(const bool with_application, application_installed());
  if (with_application) {
    VQX_RETURN_IF_ERROR(verify_application(expected));
  }
  VQX_TRY(const std::string receipt, installed_receipt_version());
  if (receipt != expected.receipt_version) return rejection(kReceiptMismatch);
  return ok();
}

Result<void> InstalledSystem::verify_application(const ExpectedVersions& expected) {
  VQX_TRY(const std::string identifier, read_app_value(platform::kUpdaterPlatform.app_identifier_key));
  const auto& updater = platform::kUpdaterPlatform;
  // Identity is settled before the version, so another application with a matching version is
  // still rejected.
  if (identifier != std::string(build::kAgentIdentifier) + std::string(updater.app_identifier_suffix)) {
    return rejection(kAppIdentityMismatch);
  }
  VQX_TRY(const std::string app_version, read_app_value(updater.app_version_key));
  // For "1.2.3-beta.4" the entry must show either the full text or just "1.2.3", depending on the
  // platform's setting.
  const std::string& expected_app = updater.app_carries_full_version ? expected.engine_version : expected.app_version;
  if (app_version != expected_app) return rejection(kAppVersionMismatch);
  return ok();
}

}  // namespace vqx::updater
