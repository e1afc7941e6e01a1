// Handing over from the updater that ran an installation to the newly
// installed one. The old updater ends itself after answering; the service
// manager starts the new one. An updater that still has an installer child is
// never interrupted; one that lingers without it is restarted.
#pragma once

#include "error/result.h"
#include "updater/coordinator_context.h"

namespace vqx::updater {

Result<void> hand_over_updater(Env& env, const UpdaterLayout& layout);

}  // namespace vqx::updater
