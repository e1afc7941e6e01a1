// The peers and presence area on the API origin. "/v1/peers" lists, for the
// signed caller, the devices of its repository on the other side (an agent's
// targets, a target's agents), each with its service-signed credential and its
// presence; "/v1/presence" records what a device announces about itself.
//
// Faults: "peers" ("agent-peer", "foreign-tenant", "other-repository",
// "expired-credential", "bad-encryption-key") bends the listed credentials;
// "target-presence" and "target-version" shape what simulated targets announce.
#pragma once

#include "testservice/service_context.h"

namespace vqx::testservice {

inline constexpr std::int64_t kAnnouncedPresenceSeconds = 300;

void add_peers_presence_routes(httplib::Server& api, const ServiceContext& context);

}  // namespace vqx::testservice
