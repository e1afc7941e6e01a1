// The updater program's entry, shared by the installed program (fixed
// layout) and tests (private layouts): the root check, then the service or,
// with "--restart-coordinator", the restart coordinator.
#pragma once

#include <ostream>
#include <span>

#include "updater/coordinator_context.h"
#include "updater/release_lookup.h"

namespace vqx::updater {

struct UpdaterSeams {
  const UpdaterLayout& layout;
  ToolRunner& runner;
  Sleeper& sleeper;
  ReleaseLookup lookup_release;
};

// `arguments` without the program name. Returns the exit status.
int run_updater_program(std::span<const char* const> arguments, UpdaterSeams& seams, std::ostream& err);

}  // namespace vqx::updater
