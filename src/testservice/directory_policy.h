// The public metadata area: "/v1/directory" and "/v1/compatibility", each a
// freshly signed envelope, with the directory and compatibility faults.
#pragma once

#include <string>

#include "testservice/service_context.h"

namespace vqx::testservice {

void add_directory_policy_routes(httplib::Server& api, const ServiceContext& context);

// The payload texts, exposed for the envelope they are signed into.
std::string directory_payload(const ServiceContext& context);
std::string compatibility_payload(const ServiceContext& context);

}  // namespace vqx::testservice
