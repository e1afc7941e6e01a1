// The enrollment area: one-time invitations and "/v1/enroll". An invitation
// is spent by the first enrollment that names it; the device is registered
// and handed its credential, signed by the service key.
//
// Faults ("enrollment"): "other-encryption-key", "other-signing-key",
// "other-device", "other-role", "signature-schema" bend the answer so that it
// no longer binds what the device sent; "refuse-request" answers 400.
#pragma once

#include <string>

#include "testservice/service_context.h"

namespace vqx::testservice {

void add_enrollment_routes(httplib::Server& api, const ServiceContext& context);

// A new one-time invitation for an agent of the service's repository.
std::string issue_invitation(ServiceState& state);

}  // namespace vqx::testservice
