// What is installed: the engine (its ownership, its package's files and the
// version it prints), the application's entry and the package database's
// record, checked against what a signed release must show.
#pragma once

#include <string>
#include <string_view>

#include "error/result.h"
#include "updater/expected_versions.h"
#include "updater/tool_runner.h"
#include "updater/updater_layout.h"

namespace vqx::updater {

class InstalledSystem {
 public:
  InstalledSystem(const UpdaterLayout& layout, ProcessRunner& runner) : layout_(layout), runner_(runner) {}

  // The version text the installed engine prints, after checking that it is
  // root-owned, writable by nobody else and unchanged since its package
  // installed it.
  Result<std::string> installed_agent_version();
  Result<void> verify_installed_versions(const ExpectedVersions& expected);
  // The installed package's version in the package database.
  Result<std::string> installed_receipt_version();
  // Whether the application is installed: always where it comes with the
  // engine; otherwise whether the package database knows its package as
  // present in any state but removed (a half-installed application is
  // installed, so its checks still run).
  Result<bool> application_installed();
  // A value of the application's entry ("[Desktop Entry]" group).
  Result<std::string> read_app_value(std::string_view key);

 private:
  Result<void> verify_engine_package();
  // The application entry's identifier and version.
  Result<void> verify_application(const ExpectedVersions& expected);

  const UpdaterLayout& layout_;
  ProcessRunner& runner_;
};

// The value of `key` in the "[Desktop Entry]" group of an entry's text.
std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key);

}  // namespace vqx::updater
