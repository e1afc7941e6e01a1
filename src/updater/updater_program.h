// The updater program's entry, shared by the installed program (fixed
// layout) and tests (private layouts): the root check, then the service or,
// with "--restart-coordinator", the restart coordinator.
#pragma once

#include <ostream>
#include <span>

#include "updater/coordinator_context.h"
#include "updater/release_lookup.h"

namespace vqx::updater {

// `arguments` without the program name. Tools run and waits pass through
// `env`; the service looks up the signed release with `lookup_release`.
// Returns the exit status.
int run_updater_program(std::span<const char* const> arguments, Env& env, const UpdaterLayout& layout,
                        const ReleaseLookup& lookup_release, std::ostream& err);

}  // namespace vqx::updater
