/*
 * Sends fleet commands from a simulated target to an agent and reads back what agents answered.
 * Queueing fills in a command, writes it as JSON and hands it to the target's message sender;
 * reading walks the target's stored events, decrypts each with the target's own key and keeps the
 * fleet results. Both begin by checking the target and report failure by throwing.
 */
#include "testservice/fleet_orders.h"

#include <stdexcept>

#include "os/clock.h"
#include "os/utc_time.h"
#include "protocol/device_credential.h"
#include "protocol/fleet_command.h"
#include "protocol/fleet_result.h"
#include "protocol/rendezvous_ciphertext.h"
#include "testservice/simulated_target.h"
#include "text/json_value.h"

namespace vqx::testservice {
namespace {

// An unknown id, a real target and an agent are refused alike.
DeviceRecord simulated_target(ServiceState& state, const std::string& id) {
  auto target = state.device(id);
  if (!target || !target->simulated || target->role != kRoleTarget) {
    throw std::runtime_error(id + " is not a simulated target of this service");
  }
  return *target;
}

bool is_fleet_result(const std::string& plaintext) {
  const auto document = parse_json(plaintext);
  return document && FleetResult::from_json(*document).has_value();
}

}  // namespace

QueuedFleetOrder queue_fleet_order(ServiceState& state, const FleetOrder& order) {
  const DeviceRecord target = simulated_target(state, order.target_device_id);
  const auto agent = state.device(order.agent_device_id);
  if (!agent || agent->role != kRoleAgent) throw std::runtime_error(order.agent_device_id + " is not an agent");

  // Read once, so both times count from the same instant: offsets of -600 and -300 give a command
  // that expired five minutes ago.
  const std::int64_t now = system_clock().wall_now().seconds;
  FleetCommand command;
  command.command_id = order.command_id.value_or(random_identifier("cmd_"));
  // An explicit repository is taken unchecked, which lets a test name one the agent does not
  // belong to.
  command.repository_id = order.repository_id.value_or(agent->repository_id);
  command.issued_at = format_rfc3339({now + order.issued_offset_seconds, 0});
  command.expires_at = format_rfc3339({now + order.expires_offset_seconds, 0});
  command.action = order.action;
  command.path = order.path;
  command.sources = order.sources;
  const std::string plaintext = command.to_json();
  const std::string event_id = send_target_message(
      state, target, *agent, {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()});
  return {command.command_id, event_id};
}

std::vector<std::string> received_fleet_results(ServiceState& state, const std::string& target,
                                                const std::string& from) {
  (void)simulated_target(state, target);
  const auto keys = load_target_keys(state.data_directory(), target);
  if (!keys) throw std::runtime_error("the keys of target " + target + " are missing");
  std::vector<std::string> results;
  for (const auto& event : state.all_events(target)) {
    // Filtering comes before decryption, so a broken event from another sender does not fail a
    // query for this one.
    if (!from.empty() && event.from_device_id != from) continue;
    const auto document = parse_json(event.ciphertext_json);
    const auto ciphertext = document ? RendezvousCiphertext::from_json(*document) : std::nullopt;
    // One malformed event ends the whole call; results gathered so far are dropped with the
    // exception.
    if (!ciphertext) throw std::runtime_error("event " + event.id + " holds a malformed ciphertext");
    const auto plaintext =
        decrypt_rendezvous(keys->encryption_secret.span(), event.from_device_id, target, *ciphertext);
    if (plaintext.has_error()) throw std::runtime_error("event " + event.id + " does not open");
    std::string text(reinterpret_cast<const char*>(plaintext.value().data()), plaintext.value().size());
    // A message that opens but does not parse as a fleet result is left out without an error.
    if (is_fleet_result(text)) results.push_back(std::move(text));
  }
  return results;
}

}  // namespace vqx::testservice
