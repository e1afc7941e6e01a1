// The updater's service mode: one listening socket anyone on this machine may
// connect to, served one connection at a time, each connection one request
// handled completely (installation included) before the next is accepted.
// After the first successful installation the service removes its socket and
// ends, so the service manager starts the newly installed updater.
#pragma once

#include "updater/install_request.h"

namespace vqx::updater {

// Exit status 0 after an installation; 1 when the socket cannot be set up.
int run_updater_service(InstallContext& context);

// Handles one accepted connection; true when it ended in an installation
// (the response is written and the connection closed either way).
bool serve_connection(int connection, InstallContext& context);

}  // namespace vqx::updater
