// DesktopIntegration: the places, names and words of the desktop that the
// VQX Agent application uses: where it finds the engine and the user's state
// directory, which icon-theme names stand for its symbols, which service
// shows user notifications, and what replaces the system's privacy pane.
//
// Header only, with no code behind it, so the application (which links no
// part of the engine) can use it; the engine's path and the state directory
// come from the system layout's plain values, shared with the engine. The
// macOS variant stays beside the Linux one, which the Debian build uses.
#pragma once

#include <array>
#include <string_view>

namespace vqx {

// One symbol of the window and the status item: the name used throughout the
// application, the icon-theme name that shows it on this desktop, and the
// name of the bundled picture drawn when the theme has no such icon.
struct DesktopSymbol {
  std::string_view name;
  std::string_view theme_name;
};

struct DesktopIntegration {
  // User notifications: the session-bus service, its object and interface;
  // empty where the system offers its own notification centre.
  std::string_view notification_service;
  std::string_view notification_path;
  std::string_view notification_interface;
  // The sound asked for with each notification (a sound-theme name).
  std::string_view notification_sound;
  // The system settings page for file access; empty where none exists, and
  // the application explains unreadable folders itself instead.
  std::string_view full_disk_access_url;
  // The window's file-access button and its help text.
  std::string_view file_access_button;
  std::string_view file_access_help;
  std::array<DesktopSymbol, 8> symbols;
};

inline constexpr std::array<DesktopSymbol, 8> kSystemSymbolNames = {{
    {"externaldrive.badge.checkmark", "externaldrive.badge.checkmark"},
    {"arrow.down.circle.fill", "arrow.down.circle.fill"},
    {"checkmark.circle.fill", "checkmark.circle.fill"},
    {"exclamationmark.triangle.fill", "exclamationmark.triangle.fill"},
    {"clock.fill", "clock.fill"},
    {"folder.fill", "folder.fill"},
    {"minus.circle", "minus.circle"},
    {"xmark", "xmark"},
}};

// freedesktop icon naming specification names of the same pictures.
inline constexpr std::array<DesktopSymbol, 8> kFreedesktopSymbolNames = {{
    {"externaldrive.badge.checkmark", "drive-harddisk"},
    {"arrow.down.circle.fill", "software-update-available"},
    {"checkmark.circle.fill", "emblem-ok"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"clock.fill", "appointment-soon"},
    {"folder.fill", "folder"},
    {"minus.circle", "list-remove"},
    {"xmark", "window-close"},
}};

inline constexpr DesktopIntegration kMacosDesktop{
    .notification_service = "",
    .notification_path = "",
    .notification_interface = "",
    .notification_sound = "default",
    .full_disk_access_url = "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles",
    .file_access_button = "Full Disk Access…",
    .file_access_help = "Some protected folders require macOS Full Disk Access for the VQX Agent engine.",
    .symbols = kSystemSymbolNames,
};

inline constexpr DesktopIntegration kLinuxDesktop{
    .notification_service = "org.freedesktop.Notifications",
    .notification_path = "/org/freedesktop/Notifications",
    .notification_interface = "org.freedesktop.Notifications",
    .notification_sound = "message-new-instant",
    .full_disk_access_url = "",
    .file_access_button = "Folder Access…",
    .file_access_help =
        "Some protected folders require read access for your user account before the VQX Agent engine can back "
        "them up.",
    .symbols = kFreedesktopSymbolNames,
};

#if defined(__APPLE__)
inline constexpr const DesktopIntegration& kDesktopIntegration = kMacosDesktop;
#else
inline constexpr const DesktopIntegration& kDesktopIntegration = kLinuxDesktop;
#endif

// Texts of the file-access control where the system has no privacy pane: it
// names the selected folders this user account cannot read (their parent
// folder is opened in the file manager so the user can fix the permissions).
inline constexpr std::string_view kUnreadableFoldersIntro =
    "Your user account cannot read these folders, so VQX cannot protect them: ";
inline constexpr std::string_view kAllFoldersReadable = "Your user account can read every selected folder.";

}  // namespace vqx
