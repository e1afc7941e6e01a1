// The two checks the system's package tools make of a downloaded update
// package before anything installs it: its signature, by the signing key
// whose policy is installed beside the trust pin, and the archive itself,
// which must be our package for this machine's architecture.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "os/captured_run.h"
#include "product/system_layout.h"

namespace vqx {

struct PackageCheckSettings {
  std::filesystem::path signature_tool;
  std::filesystem::path archive_tool;
  std::filesystem::path policies;  // one folder per accepted key, named by its id
  std::filesystem::path keyrings;
  std::string expected_key;  // empty: any key with a policy there
  std::string package_name;
  std::string architecture;
  std::vector<std::string> environment;  // the tools' whole environment
};

// The layout's tools, the policy and keyring folders beside `trust_file`, the
// build's expected signing key, our package name and this machine's
// architecture.
PackageCheckSettings package_check_settings(const std::filesystem::path& trust_file,
                                            const SystemLayout& layout = kSystemLayout);

// Runs the signature tool; true when it accepts the package under a policy of
// the expected key. Io when the tool cannot be started.
Result<bool> package_signature_accepted(const std::filesystem::path& package, const PackageCheckSettings& settings);
// Runs the archive tool; true when it reads the package and its control
// fields name our package and this machine's architecture. Io when the tool
// cannot be started.
Result<bool> package_archive_accepted(const std::filesystem::path& package, const PackageCheckSettings& settings);

// How each tool is run on `package`, for callers that run tools their own way.
ToolInvocation signature_check_invocation(const std::filesystem::path& package, const PackageCheckSettings& settings);
ToolInvocation archive_check_invocation(const std::filesystem::path& package, const PackageCheckSettings& settings);
inline constexpr CaptureLimits kPackageToolOutputLimits{.out = 65536, .err = 65536};

// The decisions on what the tools said, apart from running them.
bool signature_run_accepted(const CapturedRun& run, const PackageCheckSettings& settings);
bool archive_run_accepted(const CapturedRun& run, const PackageCheckSettings& settings);

}  // namespace vqx
