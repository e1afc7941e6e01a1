// UpdaterLayout: every place and tool the updater and its restart coordinator
// touch, gathered so that the installed program uses the system's fixed
// values and tests run the same code on private paths with their own tools.
// The installed program never reads a layout from its input or environment.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "product/build_config.h"
#include "updater/package_path.h"

namespace vqx::updater {

struct UpdaterTools {
  std::filesystem::path installer;      // dpkg
  std::filesystem::path package_query;  // dpkg-query
  std::filesystem::path signature_check;
  std::filesystem::path archive_check;
  std::filesystem::path service_manager;
  std::filesystem::path session_tool;
  std::filesystem::path user_id_tool;
  std::filesystem::path user_runner;
  std::filesystem::path process_finder;
  std::filesystem::path process_signaller;
};

struct UpdaterLayout {
  std::filesystem::path socket_path;
  std::filesystem::path staging_parent;
  std::filesystem::path trust_file;
  std::string api_origin;
  std::string connect_origin;
  // Where the package system installs: "/" for the real system. The
  // installed engine, application entry and package database lie below it.
  std::filesystem::path install_root;
  std::filesystem::path restart_marker;
  std::filesystem::path restart_status;
  PackageLocation package_location;
  UpdaterTools tools;
  // The environment every tool runs with ("NAME=value").
  std::vector<std::string> tool_environment;
  // The owner the installed engine and the restart marker must have.
  unsigned owner_uid = 0;
  // The release this updater belongs to, which the coordinator expects to find
  // installed: the installation that started it was of this very program.
  std::string program_version = std::string(build::kAgentVersion);

  // A system path of the layout (an absolute path) below the install root.
  std::filesystem::path installed(std::string_view system_path) const;
  // Arguments that point a package tool at the install root (none for "/").
  std::vector<std::string> package_root_arguments() const;
};

// The fixed layout of the installed updater on this system.
UpdaterLayout installed_updater_layout();

}  // namespace vqx::updater
