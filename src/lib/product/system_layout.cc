/*
 * Turns the layout's plain constants into the values that programs use: texts and paths with their
 * brace words filled in, package file names, the updater's socket, the service origins and the
 * answers about browse roots. The socket and the origins first look at an environment variable, if
 * the build names one, and fall back to the defaults when its value does not have the expected
 * form.
 */
#include "product/system_layout.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "product/build_config.h"
#include "product/updater_tools.h"

namespace vqx {
namespace {

// The value of the environment variable a test build names, or "" (always,
// in installed builds, which name none).
std::string_view test_build_setting(std::string_view variable) {
  // The view returned below points into the environment's own storage, so callers copy it into a
  // path or string before anything can change the environment.
  if (variable.empty()) return {};
  const char* value = std::getenv(std::string(variable).c_str());
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// The client checks origins fully; this only keeps a malformed setting from
// replacing one default and not the other.
bool is_https_origin_text(std::string_view text) {
  // The prefix is 8 characters long, so at least one more must follow it.
  return text.starts_with("https://") && text.size() > 8 && text.find(' ') == std::string_view::npos;
}

}  // namespace

bool is_root_or_below(std::string_view path, std::string_view root) {
  // The root must come without a trailing slash: with "/home/" the byte tested in "/home/ann"
  // would be "a", and the answer false.
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

std::string platform_text(std::string_view text, const SystemLayout& layout) {
  const std::pair<std::string_view, std::string_view> words[] = {
      {"{id}", build::kAgentIdentifier},
      {"{platform}", layout.machine_words},
      {"{machines}", layout.machines_words},
      {"{secret-store}", layout.secret_store},
      {"{Secret-store}", layout.secret_store_cap},
      {"{secret-item}", layout.secret_item},
      {"{package-signer}", layout.package_signer},
      {"{package-checker}", layout.package_checker},
      {"{installer}", layout.installer_words},
      {"{session-user}", layout.session_user},
      {"{this-machine}", layout.this_machine},
      {"{This-machine}", layout.this_machine_cap},
      {"{target-machine}", layout.target_machine},
      {"{browse-roots}", layout.browse_roots_words},
  };
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // Each key ends with its closing brace, so no key is the start of another and the order of the
    // table does not matter. Replacements go straight to the output and are not scanned again, so
    // braces inside a value stay as they are.
    const auto word = std::find_if(std::begin(words), std::end(words),
                                   [&](const auto& entry) { return text.starts_with(entry.first); });
    if (word == std::end(words)) {
      out.push_back(text.front());
      text.remove_prefix(1);
      continue;
    }
    out.append(word->second);
    text.remove_prefix(word->first.size());
  }
  return out;
}

std::filesystem::path layout_path(std::string_view path, const SystemLayout& layout) {
  return std::filesystem::path(platform_text(path, layout));
}

std::filesystem::path installed_trust_file() {
  if (!build::kTrustFile.empty()) return std::filesystem::path(std::string(build::kTrustFile));
  // Used without layout_path, so "{id}" in a layout's trust_file would not be replaced.
  return std::filesystem::path(std::string(kSystemLayout.trust_file));
}

std::filesystem::path updater_socket_path() {
  const std::string_view named = test_build_setting(build::kUpdaterSocketVariable);
  // An unset, empty or relative value falls through to the layout's socket.
  if (named.starts_with('/')) return std::filesystem::path(named);
  return layout_path(kSystemLayout.updater_socket);
}

ServiceOrigins service_origins() {
  ServiceOrigins origins{std::string(build::kDefaultApiOrigin), std::string(build::kDefaultConnectOrigin)};
  const std::string_view named = test_build_setting(build::kServiceOriginsVariable);
  const auto space = named.find(' ');
  if (space == std::string_view::npos) return origins;
  const std::string_view api = named.substr(0, space);
  const std::string_view connect = named.substr(space + 1);
  if (!is_https_origin_text(api) || !is_https_origin_text(connect)) return origins;
  return ServiceOrigins{std::string(api), std::string(connect)};
}

std::string package_file_name(std::string_view version, const SystemLayout& layout) {
  std::string name(layout.package_prefix);
  name.append(version);
  name.append(layout.package_extension);
  return name;
}

std::string application_package_file_name(std::string_view version, const SystemLayout& layout) {
  // On Linux version "1.2.0" gives "VQX-Agent-App-1.2.0.deb". The macOS prefix is empty, so the
  // name only makes sense where the application has its own package.
  std::string name(platform::kUpdaterPlatform.app_package_file_prefix);
  name.append(version);
  name.append(layout.package_extension);
  return name;
}

bool is_within_browse_roots(std::string_view path, const SystemLayout& layout) {
  return std::any_of(layout.browse_roots.begin(), layout.browse_roots.end(),
                     [&](std::string_view root) { return is_root_or_below(path, root); });
}

bool is_browse_root(std::string_view path, const SystemLayout& layout) {
  // Only the exact text matches: "/home" does, "/home/" and "/home/ann" do not.
  return std::find(layout.browse_roots.begin(), layout.browse_roots.end(), path) != layout.browse_roots.end();
}

}  // namespace vqx
