#include "updater/updater_program.h"

#include <string_view>

#include "os/this_process.h"
#include "product/updater_tools.h"
#include "updater/restart_coordinator.h"
#include "updater/updater_service.h"

namespace vqx::updater {

int run_updater_program(std::span<const char* const> arguments, Env& env, const UpdaterLayout& layout,
                        const ReleaseLookup& lookup_release, std::ostream& err) {
  if (!running_as_root()) {
    err << platform::kUpdaterPlatform.root_service_text << "\n";
    return 1;
  }
  // An engine that hangs up before its answer must not end the service.
  ignore_broken_pipes();
  if (!arguments.empty() && std::string_view(arguments[0]) == "--restart-coordinator") {
    return run_restart_coordinator(env, layout, err);
  }
  return run_updater_service(env, layout, lookup_release);
}

}  // namespace vqx::updater
