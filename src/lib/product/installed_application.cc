/*
 * Asks the package query tool for the status of the application's package and turns what it says
 * into yes, no or no answer. The arguments and the reading of the result stand apart from the run
 * itself, and separate_application_installed joins them, turning an unreadable answer into a
 * protocol error.
 */
#include "product/installed_application.h"

#include <cstdlib>

#include "product/system_layout.h"
#include "product/updater_tools.h"
#include "text/utf8.h"

namespace vqx {

std::vector<std::string> application_query_arguments() {
  // The doubled backslash hands the tool a backslash and an "n", which it prints as the line end
  // that is trimmed later.
  return {"--showformat=${db:Status-Status}\\n", "--show", std::string(platform::kUpdaterPlatform.app_package_name)};
}

std::optional<bool> application_query_answer(const CapturedRun& run) {
  if (run.out_exceeded || run.err_exceeded || !is_valid_utf8(run.out)) return std::nullopt;
  const std::string_view status = trim_white_space(run.out);
  // A package the database never knew ends the query with status 1 and
  // nothing printed; a removed one leaves at most its configuration.
  if (run.exit_status == 1 && status.empty()) return false;
  if (run.exit_status != 0 || status.empty()) return std::nullopt;
  // For example "installed" and "half-configured" give true, "config-files" gives false.
  return status != "not-installed" && status != "config-files";
}

Result<bool> separate_application_installed() {
  if (!platform::kUpdaterPlatform.app_is_separate_package) return false;
  std::vector<std::string> environment{std::string(platform::kToolSearchPath)};
  if (const char* database = std::getenv("DPKG_ADMINDIR"); database != nullptr) {
    environment.push_back("DPKG_ADMINDIR=" + std::string(database));
  }
  VQX_TRY(const CapturedRun run,
          run_captured({std::string(kSystemLayout.query_tool), application_query_arguments(), environment},
                       CaptureLimits{.out = 4096, .err = 4096}));
  const auto answer = application_query_answer(run);
  if (!answer) return AgentError::protocol("VQX could not read whether the VQX Agent application is installed");
  return *answer;
}

}  // namespace vqx
