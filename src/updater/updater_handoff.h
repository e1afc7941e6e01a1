// Handing over from the updater that ran an installation to the newly
// installed one. The old updater ends itself after answering; the service
// manager starts the new one. An updater that still has an installer child is
// never interrupted; one that lingers without it is restarted.
#pragma once

#include <cstdint>
#include <optional>

#include "error/result.h"
#include "updater/coordinator_context.h"

namespace vqx::updater {

// The main process id of the running updater service; nothing when its job
// is not loaded or not running.
Result<std::optional<std::uint32_t>> main_helper_pid(Env& env, const UpdaterLayout& layout);
Result<bool> helper_has_installer_child(Env& env, const UpdaterLayout& layout, std::uint32_t pid);
Result<void> wait_for_main_helper_socket(Env& env, const UpdaterLayout& layout);
Result<void> hand_over_updater(Env& env, const UpdaterLayout& layout);

}  // namespace vqx::updater
