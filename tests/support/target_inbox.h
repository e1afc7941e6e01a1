// What a simulated target of a running vqx-testservice received from one
// device, opened with the target's own encryption secret (the service keeps
// it in DATA/targets/<id>/): how a test reads the answers an agent sent back.
#pragma once

#include <string>
#include <vector>

#include "support/testservice_process.h"

namespace vqx::test {

// The plaintext of every message `from` sent `target`, oldest first. Throws
// when one does not open.
std::vector<std::string> target_inbox(const TestServiceProcess& service, const std::string& target,
                                      const std::string& from);

}  // namespace vqx::test
