// The updater's service mode: one listening socket anyone on this machine may
// connect to. Connections are read side by side (a bounded number at once,
// each request within its own time limit), so a client that sends slowly or
// not at all delays nobody else; installations run one at a time. Each
// request is bound to the uid of the process that sent it. After the first
// successful installation the service removes its socket and ends, so the
// service manager starts the newly installed updater; SIGTERM and SIGINT end
// it the same way, without an installation.
#pragma once

#include <cstddef>

#include "updater/install_request.h"

namespace vqx::updater {

// How many connections are served at once; one more is closed unanswered.
inline constexpr std::size_t kConnectionLimit = 32;

// Exit status 0 after an installation or a stop; 1 when the socket cannot be set up.
int run_updater_service(Env& env, const UpdaterLayout& layout, const ReleaseLookup& lookup_release);

}  // namespace vqx::updater
