// The checks a staged package must pass before it is installed: its
// signature under the installed signing policy and its archive naming the
// expected package for this machine, then the installation itself.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "updater/tool_runner.h"
#include "updater/updater_layout.h"

namespace vqx::updater {

// The names of the engine's and the application's packages in the package database.
std::string engine_package_name();
std::string application_package_name();

Result<void> check_package_signature(const std::filesystem::path& package, const UpdaterLayout& layout,
                                     ProcessRunner& runner);
Result<void> check_package_archive(const std::filesystem::path& package, std::string_view package_name,
                                   const UpdaterLayout& layout, ProcessRunner& runner);
// Installs all `packages` with one call of the installer, so packages that
// depend on each other's exact version are updated together.
Result<void> install_packages(const std::vector<std::filesystem::path>& packages, const UpdaterLayout& layout,
                              ProcessRunner& runner);

}  // namespace vqx::updater
