// The daemon's fleet steps: the control step, which takes one command of an
// authorized target from the mailbox, executes it and answers it, and the
// final answer of an accepted "start-backup" once this daemon's worker ends.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

#include "agent/daemon/daemon_steps.h"
#include "agent/fleet/fleet_execution.h"
#include "fleet/fleet_channel.h"
#include "keychain/item_secret_store.h"
#include "settings/runtime_status.h"

namespace vqx::fleet {

// What the steps are set up with besides the Env: the release steps, the
// roots a target may browse and the updater's socket.
struct FleetControlOptions {
  UpdateActions* updates = nullptr;
  BrowseRoots roots = kSystemLayout.browse_roots;
  std::filesystem::path updater_socket;

  // The installed agent's: its roots and its updater's socket.
  static FleetControlOptions installed(UpdateActions* updates);
};

class FleetControl final : public daemon::FleetSteps {
 public:
  // The secret store, the worker's process and every time come from `env`.
  FleetControl(Env& env, FleetControlOptions options, std::ostream& err)
      : env_(env), options_(std::move(options)), err_(err) {}

  Result<void> worker_ended(const daemon::DaemonPaths& paths, int exit_status) override;
  Result<void> fleet_control(const daemon::DaemonPaths& paths, daemon::WorkerSlot& worker) override {
    return process_fleet_control(paths, worker);
  }

  // One control turn: at most one command taken, executed and answered.
  Result<void> process_fleet_control(const daemon::DaemonPaths& paths, daemon::WorkerSlot& worker);

  // The accepted "start-backup" still owed its final result.
  const std::optional<PendingFleetCommand>& retained() const { return retained_; }

 private:
  Result<void> answer(const daemon::DaemonPaths& paths, daemon::WorkerSlot& worker, ControlClient& client,
                      const AgentConfig& config, SecretStore& store, const PendingFleetCommand& pending);
  // Answers a command that can never be executed as failed; its refusal is
  // still the turn's error, reported once since the answer acknowledges it.
  Result<void> answer_refused(const daemon::DaemonPaths& paths, daemon::WorkerSlot& worker, ControlClient& client,
                              const AgentConfig& config, SecretStore& store, const PendingFleetCommand& pending,
                              const AgentError& refusal);
  FleetResult result_for(const daemon::DaemonPaths& paths, const daemon::WorkerSlot& worker, const AgentConfig& config,
                         const PendingFleetCommand& pending, const AgentRuntimeStatus& status) const;
  Result<void> send_final_result(const daemon::DaemonPaths& paths, const PendingFleetCommand& retained,
                                 int exit_status);

  Env& env_;
  FleetControlOptions options_;
  std::ostream& err_;
  std::optional<PendingFleetCommand> retained_;
};

}  // namespace vqx::fleet
