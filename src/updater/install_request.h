// One installation request after its path was read: validate the path, stage
// a private copy, look up the signed release, check the installed engine, the
// copy's digest, signature and archive, install it and check what got
// installed. Returns the installed release version or the rejection text.
// `sender` is the uid of the process that asked (from its connection).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "error/result.h"
#include "os/env.h"
#include "updater/release_lookup.h"
#include "updater/tool_runner.h"
#include "updater/updater_layout.h"

namespace vqx::updater {

// The tools run through the Env's process runner.
Result<std::string> install_requested_package(const std::filesystem::path& package, uid_t sender, Env& env,
                                              const UpdaterLayout& layout, const ReleaseLookup& lookup_release);

}  // namespace vqx::updater
