// The restart coordinator: after an installation it checks that the
// installed release is its own, waits for the new updater to take over,
// restarts the console user's engine service and replaces the application,
// then clears the restart marker. It acts only on a valid marker.
#pragma once

#include <ostream>

#include "updater/coordinator_context.h"

namespace vqx::updater {

// Exit status: 0 without a marker or after a completed restart; 1 after a
// failure (status "failed", one line on `err`, the marker kept).
int run_restart_coordinator(Env& env, const UpdaterLayout& layout, std::ostream& err);

}  // namespace vqx::updater
