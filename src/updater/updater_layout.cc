#include "updater/updater_layout.h"

#include "product/build_config.h"
#include "product/system_layout.h"
#include "product/updater_tools.h"

namespace vqx::updater {

std::filesystem::path UpdaterLayout::installed(std::string_view system_path) const {
  const std::filesystem::path path = layout_path(system_path);
  if (install_root.empty() || install_root == "/") return path;
  // Joining with an absolute path would discard the root, hence relative_path(): "/srv/t" and
  // "/usr/bin/x" give "/srv/t/usr/bin/x".
  return install_root / path.relative_path();
}

std::vector<std::string> UpdaterLayout::package_root_arguments() const {
  if (install_root.empty() || install_root == "/") return {};
  return {"--root=" + install_root.string()};
}

// owner_uid and program_version are not set here, so they keep their defaults: 0 and the version
// this program was built as.
UpdaterLayout installed_updater_layout() {
  const auto& system = kSystemLayout;
  const auto& updater = platform::kUpdaterPlatform;
  UpdaterLayout layout;
  layout.socket_path = std::string(system.updater_socket);
  layout.staging_parent = std::string(updater.staging_parent);
  layout.trust_file = installed_trust_file();
  layout.api_origin = std::string(build::kDefaultApiOrigin);
  layout.connect_origin = std::string(build::kDefaultConnectOrigin);
  layout.install_root = "/";
  layout.restart_marker = std::string(system.restart_marker);
  layout.restart_status = std::string(system.restart_status);
  layout.package_location = installed_package_location();
  layout.tools = UpdaterTools{
      .installer = std::string(system.install_tool),
      .package_query = std::string(system.query_tool),
      .signature_check = std::string(system.signature_tool),
      .archive_check = std::string(system.archive_tool),
      .service_manager = std::string(system.service_manager),
      .session_tool = std::string(updater.session_tool),
      .user_id_tool = std::string(updater.user_id_tool),
      .user_runner = std::string(updater.user_runner),
      .process_finder = std::string(updater.process_finder),
      .process_signaller = std::string(updater.process_signaller),
  };
  layout.tool_environment = {std::string(platform::kToolSearchPath)};
  return layout;
}

}  // namespace vqx::updater
