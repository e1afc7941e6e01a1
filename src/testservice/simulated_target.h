// Simulated targets: target Macs of the service's repository that the test
// service plays itself. A simulated target has its own keys and its own
// service-signed credential, offers its repository key to every agent of its
// repository through the rendezvous (the real encrypted construction, sent
// with its credential), and announces a fresh presence while the service runs.
//
// Its keys live in DIR/targets/<device id>/ as raw bytes in private files:
// "signing-seed", "encryption-secret" and "repository-secret".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/presence.h"
#include "secrets/secret_bytes.h"
#include "testservice/fault_switches.h"
#include "testservice/service_state.h"

namespace vqx::testservice {

// A queued offer is repeated only once it is this old (a real target repeats
// its offer until the agent takes it).
inline constexpr std::int64_t kKeyOfferRepeatSeconds = 300;
inline constexpr std::int64_t kEventLifetimeSeconds = 24 * 3600;
inline constexpr std::int64_t kPresenceLifetimeSeconds = 120;
inline constexpr std::string_view kSimulatedTargetVersion = "0.4.12";

struct TargetKeys {
  SecretBytes signing_seed;
  SecretBytes encryption_secret;
  SecretBytes repository_secret;
};

// Enrolls a new simulated target and has it offer its key to every agent of
// the repository. Returns its device id.
std::string add_simulated_target(ServiceState& state, const FaultSwitches& faults);

std::optional<TargetKeys> load_target_keys(const std::filesystem::path& data_directory, std::string_view device_id);

// One new key offer from `target` to `agent`, shaped by the "key-offer" fault;
// nothing when that fault is "none".
std::optional<std::string> offer_repository_key(ServiceState& state, const FaultSwitches& faults,
                                                const DeviceRecord& target, const DeviceRecord& agent);

// Every simulated target of the agent's repository whose key the agent has not
// taken yet, and whose newest queued offer is older than the repeat period (or
// gone), offers again.
void refresh_key_offers(ServiceState& state, const FaultSwitches& faults, const DeviceRecord& agent);

// What a simulated target announces now ("target-presence" and
// "target-version" faults applied); nothing when it announces nothing.
std::optional<Presence> simulated_presence(const DeviceRecord& target, const FaultSwitches& faults);

// A message of the target's own, encrypted to `recipient` and queued.
std::string send_target_message(ServiceState& state, const DeviceRecord& target, const DeviceRecord& recipient,
                                std::span<const std::uint8_t> plaintext);

}  // namespace vqx::testservice
