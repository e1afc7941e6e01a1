// The admin area, for tests only and reachable on loopback only like the
// rest of the service:
//   POST /admin/faults          {"name": "value", ...} replaces every fault switch
//   POST /admin/devices         {"deviceId": ..., "publicKey": ...} registers a device key
//   POST /admin/invitations     {} answers {"invitation": ...}, a new one-time invitation
//   POST /admin/key-offer       {"targetDeviceId": ..., "agentDeviceId": ...} has a simulated
//                               target offer its key now (the "key-offer" fault applies);
//                               answers {"eventId": ...} or {"eventId": null}
//   POST /admin/target-message  {"targetDeviceId": ..., "toDeviceId": ..., "plaintext": base64url}
//                               has a simulated target send its own message; answers {"eventId": ...}
//   POST /admin/mailbox         {"deviceId": ...} answers {"events": [{"id", "kind",
//                               "fromDeviceId", "acknowledged", "ciphertext"}, ...]}, every event
//                               ever queued for it ("ciphertext": the record's JSON text, which a
//                               test opens with the simulated target's key)
//   POST /admin/signed-probe    a signed request; answers {"deviceId": ..., "userAgent": ...} or 401
// The signed probe lets tests exercise the signed-request checks before the
// service areas that use them exist; it is served on both origins.
#pragma once

#include "testservice/service_context.h"

namespace vqx::testservice {

void add_admin_routes(httplib::Server& api, const ServiceContext& context);
void add_signed_probe_route(httplib::Server& server, const ServiceContext& context);

// 401 unless the request is signed by a registered device; the device id otherwise.
std::optional<std::string> verify_signed_request(const ServiceContext& context, const httplib::Request& request,
                                                 httplib::Response& response);

}  // namespace vqx::testservice
