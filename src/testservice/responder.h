// Answers of the test service: JSON bodies with the size and framing faults
// applied, signed envelopes, and the generic faults (delay, forced status)
// that every "/v1/" request goes through before its handler.
#pragma once

#include <string>
#include <string_view>

#include "testservice/service_context.h"

namespace vqx::testservice {

// Applies delay-ms, then status (with retry-after, and a Location for 3xx).
// True when the request has been answered and its handler must not run.
bool apply_request_faults(const FaultSwitches& faults, const httplib::Request& request, httplib::Response& response);

// Sends `body` as application/json, padded to body-size and chunked when asked.
void send_json(const FaultSwitches& faults, httplib::Response& response, std::string body);

// A plain error answer: {"error": reason} with the status.
void send_error(httplib::Response& response, int status, std::string_view reason);

// A signed envelope around `payload` (envelope faults applied).
std::string sign_envelope(const ServiceContext& context, std::string_view payload);

}  // namespace vqx::testservice
