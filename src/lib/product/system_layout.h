// SystemLayout: every place, tool and word of the host system that the
// programs name: where state, the trust pin and the installed programs live,
// how the service manager knows the daemon and the updater, which package
// tools check and install an update, which folders a target may browse, and
// the words that name platform facilities in user-facing texts.
//
// The product was first laid out for macOS; the Debian build ships the Linux
// layout. Both variants stay here side by side so a change to one is made
// knowingly beside the other; the build picks one as `kSystemLayout`, and
// nothing outside this header names a system path or tool.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vqx {

// Words of this machine's processor: the Debian architecture that packages
// carry in their control fields, and the name people read.
#if defined(__x86_64__)
inline constexpr std::string_view kPackageArchitecture = "amd64";
#define VQX_PROCESSOR_WORD "x86-64"
#elif defined(__aarch64__)
inline constexpr std::string_view kPackageArchitecture = "arm64";
#define VQX_PROCESSOR_WORD "ARM64"
#else
#error "no package architecture is known for this processor"
#endif

struct SystemLayout {
  // The default state directory is home / state_in_home / agent identifier.
  std::string_view state_in_home;
  // The trust pin that the package installs (a build setting can replace it).
  std::string_view trust_file;
  // Installed programs; "{id}" stands for the agent identifier.
  std::string_view installed_engine;
  std::string_view engine_command_link;  // empty where the system has none
  std::string_view installed_updater;
  std::string_view application;
  std::string_view application_entry;  // what carries the app's identifier and version
  // Service manager names of the per-user daemon, the root updater and what
  // starts the restart coordinator when the restart marker appears.
  std::string_view daemon_job;
  std::string_view updater_job;
  std::string_view coordinator_trigger;
  std::string_view service_manager;
  // The updater's socket and the restart coordinator's files.
  std::string_view updater_socket;
  std::string_view restart_marker;
  std::string_view restart_status;
  // Update packages are package_prefix + release version + package_extension.
  std::string_view package_prefix;
  std::string_view package_extension;
  // Package tools: the signature check, the archive check, the installer and
  // the query of what is installed.
  std::string_view signature_tool;
  std::string_view archive_tool;
  std::string_view install_tool;
  std::string_view query_tool;
  // Where the signature tool finds the policies and keyrings of the release
  // signing key: folders beside the trust pin, so that only keys this
  // product installed are consulted (not every vendor's system-wide policy).
  std::string_view signature_policies;
  std::string_view signature_keyrings;
  // Folders a target may browse and select: the users' homes and the mounts.
  std::span<const std::string_view> browse_roots;
  // Words that name platform facilities in texts (see `platform_text`).
  std::string_view machine_words;     // {platform}: the version line's
  std::string_view machines_words;    // {machines}: what the agent backs up
  std::string_view secret_store;      // {secret-store}: mid-sentence
  std::string_view secret_store_cap;  // {Secret-store}: starting a sentence
  std::string_view secret_item;       // {secret-item}: "an VQX ... identity"
  std::string_view package_signer;    // {package-signer}
  std::string_view package_checker;   // {package-checker}
  std::string_view installer_words;   // {installer}
  std::string_view session_user;      // {session-user}
  std::string_view this_machine;      // {this-machine}: the computer the agent runs on
  std::string_view this_machine_cap;  // {This-machine}: the same, starting a sentence
  std::string_view target_machine;    // {target-machine}: the computer that receives backups
  std::string_view browse_roots_words;  // {browse-roots}: the browse roots as people know them
};

inline constexpr std::array<std::string_view, 2> kMacosBrowseRoots = {"/Users", "/Volumes"};
inline constexpr std::array<std::string_view, 3> kLinuxBrowseRoots = {"/home", "/media", "/mnt"};

inline constexpr SystemLayout kMacosLayout{
    .state_in_home = "Library/Application Support",
    .trust_file = "/Library/Application Support/VQX Agent/trust-v1.json",
    .installed_engine = "/Library/Application Support/VQX Agent/vqx-agent",
    .engine_command_link = "",
    .installed_updater = "/Library/Application Support/VQX Agent/vqx-agent-updater",
    .application = "/Applications/VQX Agent.app",
    .application_entry = "/Applications/VQX Agent.app/Contents/Info.plist",
    .daemon_job = "{id}",
    .updater_job = "{id}.updater",
    .coordinator_trigger = "{id}.restart-coordinator",
    .service_manager = "/bin/launchctl",
    .updater_socket = "/var/run/vqx-agent-updater.sock",
    .restart_marker = "/var/run/vqx-agent-restart-required",
    .restart_status = "/var/run/vqx-agent-restart-status.json",
    .package_prefix = "VQX-Agent-",
    .package_extension = ".pkg",
    .signature_tool = "/usr/sbin/pkgutil",
    .archive_tool = "/usr/sbin/spctl",
    .install_tool = "/usr/sbin/installer",
    .query_tool = "/usr/sbin/pkgutil",
    .signature_policies = "",
    .signature_keyrings = "",
    .browse_roots = kMacosBrowseRoots,
    .machine_words = "Apple Silicon",
    .machines_words = "Apple Silicon Macs",
    .secret_store = "macOS Keychain",
    .secret_store_cap = "macOS Keychain",
    .secret_item = "Keychain",
    .package_signer = "Developer ID Installer",
    .package_checker = "macOS Gatekeeper",
    .installer_words = "Apple Installer",
    .session_user = "signed-in macOS user",
    .this_machine = "this Mac",
    .this_machine_cap = "This Mac",
    .target_machine = "the target Mac",
    .browse_roots_words = "Users and mounted volumes",
};

// Debian conventions: per-user state under the XDG state folder (the home's
// ".local/state" unless XDG_STATE_HOME names another); configuration under
// /etc; programs under /usr/lib with a command link; systemd units; runtime
// files under /run (/var/run is a link to it); dpkg, and debsig-verify with
// the product's own policy folder.
inline constexpr SystemLayout kLinuxLayout{
    .state_in_home = ".local/state",
    .trust_file = "/etc/vqx-agent/trust-v1.json",
    .installed_engine = "/usr/lib/vqx-agent/vqx-agent",
    .engine_command_link = "/usr/bin/vqx-agent",
    .installed_updater = "/usr/lib/vqx-agent/vqx-agent-updater",
    .application = "/usr/bin/vqx-agent-app",
    .application_entry = "/usr/share/applications/{id}.desktop",
    .daemon_job = "vqx-agent.service",
    .updater_job = "vqx-agent-updater.service",
    .coordinator_trigger = "vqx-agent-restart.path",
    .service_manager = "/usr/bin/systemctl",
    .updater_socket = "/run/vqx-agent-updater.sock",
    .restart_marker = "/run/vqx-agent-restart-required",
    .restart_status = "/run/vqx-agent-restart-status.json",
    .package_prefix = "VQX-Agent-",
    .package_extension = ".deb",
    .signature_tool = "/usr/bin/debsig-verify",
    .archive_tool = "/usr/bin/dpkg-deb",
    .install_tool = "/usr/bin/dpkg",
    .query_tool = "/usr/bin/dpkg-query",
    .signature_policies = "debsig/policies",
    .signature_keyrings = "debsig/keyrings",
    .browse_roots = kLinuxBrowseRoots,
    .machine_words = "Debian " VQX_PROCESSOR_WORD,
    .machines_words = "Debian " VQX_PROCESSOR_WORD " computers",
    .secret_store = "the VQX key store",
    .secret_store_cap = "The VQX key store",
    .secret_item = "key store",
    .package_signer = "package signing key",
    .package_checker = "dpkg",
    .installer_words = "dpkg",
    .session_user = "signed-in desktop user",
    .this_machine = "this computer",
    .this_machine_cap = "This computer",
    .target_machine = "the target computer",
    .browse_roots_words = "home folders and mounted volumes (/home, /media and /mnt)",
};

#undef VQX_PROCESSOR_WORD

#if defined(__APPLE__)
inline constexpr const SystemLayout& kSystemLayout = kMacosLayout;
#else
inline constexpr const SystemLayout& kSystemLayout = kLinuxLayout;
#endif

// `text` with every platform word in braces ({platform}, {machines},
// {secret-store}, {Secret-store}, {secret-item}, {package-signer},
// {package-checker}, {installer}, {session-user}, {this-machine},
// {This-machine}, {target-machine}, {browse-roots}) and {id} (the agent
// identifier) replaced by this layout's value; other braces stay as they are.
std::string platform_text(std::string_view text, const SystemLayout& layout = kSystemLayout);

// A layout path with {id} replaced by the agent identifier.
std::filesystem::path layout_path(std::string_view path, const SystemLayout& layout = kSystemLayout);

// The installed trust pin: the build setting when it names one, else the layout's.
std::filesystem::path installed_trust_file();

// The updater's socket that the engine hands packages to: the layout's, unless
// a test build names an environment variable that names another (absolute) one.
std::filesystem::path updater_socket_path();

// The public service's origins this program contacts unless told others.
struct ServiceOrigins {
  std::string api;
  std::string connect;
};

// The build's default origins, unless a test build names an environment
// variable holding "API-ORIGIN CONNECT-ORIGIN" (two https origins), which
// points them at a test service on the ports it chose. Installed builds name
// no variable, so nothing in the environment can move them.
ServiceOrigins service_origins();

// The file name of the update package of `version` (unchecked: callers check
// the version is safe in a file name first).
std::string package_file_name(std::string_view version, const SystemLayout& layout = kSystemLayout);

// The file name of the application's package of `version`, which the engine
// downloads beside the engine's package of the same version where the
// application comes in a package of its own.
std::string application_package_file_name(std::string_view version, const SystemLayout& layout = kSystemLayout);

// Whether `path` is `root` itself or lies below it, by bytes only
// ("/mediax" is not below "/media").
bool is_root_or_below(std::string_view path, std::string_view root);
// Whether `path` is one of the browse roots or below one, by bytes only.
bool is_within_browse_roots(std::string_view path, const SystemLayout& layout = kSystemLayout);
// Whether `path` is one of the browse roots themselves.
bool is_browse_root(std::string_view path, const SystemLayout& layout = kSystemLayout);

}  // namespace vqx
