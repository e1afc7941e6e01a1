// The rendezvous area on the connect origin: "/v1/rendezvous/poll" (held open
// up to the requested wait, at most 25 s, until an event arrives),
// "/v1/rendezvous/ack" and "/v1/rendezvous/offer". Every request is signed
// and verified; events stay queued until their recipient acknowledges them.
// The service stores and forwards ciphertext; it never opens it.
//
// Faults: "sender-credential" ("foreign-tenant", "other-repository",
// "expired", "agent-role", "other-device") bends the credential served with
// each event; "event" "wrong-recipient" serves events addressed to another
// device; "rendezvous-wait-ms" holds a poll at most that long.
#pragma once

#include "testservice/service_context.h"

namespace vqx::testservice {

inline constexpr unsigned kPollWaitMaxSeconds = 25;
inline constexpr std::size_t kPollEventLimit = 64;

void add_rendezvous_routes(httplib::Server& connect, const ServiceContext& context);

}  // namespace vqx::testservice
