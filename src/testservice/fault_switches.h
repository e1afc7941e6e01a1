// FaultSwitches: the misbehaviours tests ask of the test service, by name,
// set at start ("--fault name=value") or at run time through the admin
// endpoint. Every switch is a text; an absent switch means "behave".
//
//   compatibility  "404" (no policy), "incompatible" (agent range excludes us)
//   envelope       "expired", "bad-signature", "other-key-id", "not-json" (no envelope at all)
//   directory      "other-origins", "update-publication", "relay-off"
//   status         an HTTP status every /v1/ request answers with (302 carries a Location)
//   retry-after    the Retry-After value sent with that status
//   body-size      pad signed answers with trailing spaces to this many bytes
//   chunked        "1": send answers without Content-Length
//   delay-ms       wait this long before answering /v1/ requests
//
// The service areas add their own (each area's header says what they do):
//   enrollment           "other-encryption-key", "other-signing-key", "other-device", "other-role",
//                        "signature-schema", "refuse-request"
//   sender-credential    "foreign-tenant", "other-repository", "expired", "agent-role", "other-device"
//   key-offer            "stale", "future", "tampered", "other-repository", "other-secret", "none"
//   event                "wrong-recipient"
//   rendezvous-wait-ms   hold a rendezvous poll at most this long
//   peers                "agent-peer", "foreign-tenant", "other-repository", "expired-credential",
//                        "bad-encryption-key"
//   target-presence      "expired", "absent", "not-ready"
//   target-version       the version simulated targets announce
//   relay-*              the relay and the simulated target's verification (relay.h)
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vqx::testservice {

class FaultSwitches {
 public:
  void replace(std::map<std::string, std::string> switches);
  void set(const std::string& name, const std::string& value);
  std::optional<std::string> get(std::string_view name) const;
  bool is(std::string_view name, std::string_view value) const { return get(name) == value; }
  std::optional<unsigned long long> number(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> switches_;
};

// Splits "name=value"; nullopt without "=" or with an empty name.
std::optional<std::pair<std::string, std::string>> parse_fault_assignment(std::string_view text);

}  // namespace vqx::testservice
