// The checks a staged package must pass before it is installed: its
// signature under the installed signing policy and its archive naming our
// package for this machine, then the installation itself.
#pragma once

#include <filesystem>

#include "error/result.h"
#include "updater/tool_runner.h"
#include "updater/updater_layout.h"

namespace vqx::updater {

Result<void> check_package_signature(const std::filesystem::path& package, const UpdaterLayout& layout,
                                     ToolRunner& runner);
Result<void> check_package_archive(const std::filesystem::path& package, const UpdaterLayout& layout,
                                   ToolRunner& runner);
Result<void> install_package(const std::filesystem::path& package, const UpdaterLayout& layout, ToolRunner& runner);

}  // namespace vqx::updater
