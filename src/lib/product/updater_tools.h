// The tools, places, process names and words that only the privileged updater
// and its restart coordinator use, beside the shared system layout
// (system_layout.h), with the same two variants side by side: the Debian one
// is built; the other stays here so the two can be compared when either
// changes.
#pragma once

#include <string_view>

namespace vqx::platform {

struct UpdaterPlatform {
  std::string_view session_tool;   // who is signed in at the console
  std::string_view user_id_tool;   // name to numeric user id
  std::string_view user_runner;    // starts the application in the user's session
  std::string_view process_finder;
  std::string_view process_signaller;
  std::string_view staging_parent;  // root-only parent of private staging copies
  std::string_view staged_copy;     // the staged copy's name
  // The child that a running installation shows under the updater; an updater
  // with one is never restarted.
  std::string_view installer_process;
  // The application's process name, matched exactly (Linux keeps 15 bytes of
  // a name; this one fits whole).
  std::string_view application_process;
  // The installed package's name in the package database.
  std::string_view package_name;
  // Whether the application comes in a package of its own, which a host
  // without a desktop does not install, and that package's name.
  bool app_is_separate_package;
  std::string_view app_package_name;
  // The downloaded application package's name before its version (the
  // extension follows it, as for the engine's package).
  std::string_view app_package_file_prefix;
  // The application entry's keys of its identifier and its version.
  std::string_view app_identifier_key;
  std::string_view app_version_key;
  // What follows the agent identifier in the application's identifier, and
  // whether its entry carries the full release version (a beta included)
  // rather than the plain release.
  std::string_view app_identifier_suffix;
  bool app_carries_full_version;
  // Texts naming a platform facility that the shared words do not cover.
  std::string_view root_service_text;       // "VQX updater must be started by its protected ..."
  std::string_view engine_origin_rejected;  // the installed engine is not ours
  std::string_view signature_rejected;
  std::string_view installer_not_started;
};

inline constexpr UpdaterPlatform kMacosUpdaterPlatform{
    .session_tool = "/usr/bin/stat",
    .user_id_tool = "/usr/bin/id",
    .user_runner = "/bin/launchctl",
    .process_finder = "/usr/bin/pgrep",
    .process_signaller = "/usr/bin/pkill",
    .staging_parent = "/private/var/tmp",
    .staged_copy = "VQX-Agent-verified.pkg",
    .installer_process = "installer",
    .application_process = "VQX Agent",
    .package_name = "{id}",
    .app_is_separate_package = false,
    .app_package_name = "",
    .app_package_file_prefix = "",
    .app_identifier_key = "CFBundleIdentifier",
    .app_version_key = "CFBundleShortVersionString",
    .app_identifier_suffix = ".app",
    .app_carries_full_version = false,
    .root_service_text = "VQX updater must be started by its protected LaunchDaemon.",
    .engine_origin_rejected = "Installed Agent engine was not signed by the expected Developer ID team.",
    .signature_rejected = "Updater rejected the package signature or notarization.",
    .installer_not_started = "Updater could not start the Apple installer.",
};

// The console user comes from logind's seat0; the application is started in
// the user's own service manager, so it runs in the user's session and not
// under the updater's unit.
inline constexpr UpdaterPlatform kLinuxUpdaterPlatform{
    .session_tool = "/usr/bin/loginctl",
    .user_id_tool = "/usr/bin/id",
    .user_runner = "/usr/bin/systemd-run",
    .process_finder = "/usr/bin/pgrep",
    .process_signaller = "/usr/bin/pkill",
    .staging_parent = "/var/tmp",
    .staged_copy = "VQX-Agent-verified.deb",
    .installer_process = "dpkg",
    .application_process = "vqx-agent-app",
    .package_name = "vqx-agent",
    .app_is_separate_package = true,
    .app_package_name = "vqx-agent-app",
    .app_package_file_prefix = "VQX-Agent-App-",
    .app_identifier_key = "X-VQX-Identifier",
    .app_version_key = "X-VQX-Version",
    .app_identifier_suffix = "",
    .app_carries_full_version = true,
    .root_service_text = "VQX updater must be started by its protected systemd service.",
    .engine_origin_rejected = "Installed Agent engine was not installed by the expected VQX Agent package.",
    .signature_rejected = "Updater rejected the package signature.",
    .installer_not_started = "Updater could not start dpkg.",
};

#if defined(__APPLE__)
inline constexpr const UpdaterPlatform& kUpdaterPlatform = kMacosUpdaterPlatform;
#else
inline constexpr const UpdaterPlatform& kUpdaterPlatform = kLinuxUpdaterPlatform;
#endif

// The only search path tools get: they run with no other environment, so
// nothing a caller sets reaches a program that runs as root.
inline constexpr std::string_view kToolSearchPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

}  // namespace vqx::platform
