// send: transfer an already prepared snapshot to the authorized target and
// wait for its signed verification. The prepared snapshot stays in place.
#include "agent/backup/cancel_marker.h"
#include "agent/backup/progress_reporter.h"
#include "agent/backup/send_inventory.h"
#include "agent/cli/terminal_progress.h"
#include "agent/commands/commands.h"
#include "config/agent_config.h"
#include "keychain/item_secret_store.h"
#include "snapshot/prepared_snapshot.h"

namespace vqx::cli {

Result<void> send_command(CommandContext& context) {
  VQX_TRY(const auto snapshot_directory, context.options.required_path("--snapshot"));
  VQX_TRY(const auto requested_target, context.options.text("--target"));
  VQX_TRY(const auto state, context.options.state_directory());
  VQX_TRY(const auto trust, context.options.trust_file());

  // Configuration, snapshot, policies and secret store are loaded before the cancel marker is
  // touched, so a bad --snapshot path, for instance, ends the command with the marker as it was.
  VQX_TRY(const AgentConfig config, state.load_config());
  VQX_TRY(const PreparedSnapshot snapshot, load_prepared(snapshot_directory));
  VQX_TRY(const EffectivePolicies policies, state.load_effective_policies());
  VQX_TRY(const auto store, context.env.open_secret_store());
  // The request below carries this state's cancel marker file, so a marker left by an earlier run
  // has to go before the transfer starts.
  backup::clear_stale_cancel_marker(state);
  ProgressScreen screen(context.progress_fd, context.out);
  TransferProgressSink progress;
  // With no echo the sink stays empty and is handed on that way. Otherwise one record is kept
  // inside the closure across events, as in prepare_command.
  if (auto echo = screen.echo()) {
    progress = [echo = std::move(echo), record = BackupProgress{}](const TransferProgress& event) mutable {
      record.phase = std::string(event.phase);
      backup::record_transfer(record, event);
      echo(record);
      return ok();
    };
  }

  // The values are matched by position, so their order must follow the declaration of
  // SendInventoryRequest. The sink is moved in last and must not be used here afterwards.
  const backup::SendInventoryRequest request{context.env,
                                             state,
                                             config,
                                             snapshot_directory,
                                             snapshot,
                                             requested_target,
                                             trust,
                                             policies.settings.interval_minutes,
                                             policies.transfer_policy,
                                             state.cancel_marker_file(),
                                             std::move(progress)};
  // Gets screen.out() and not context.out, so its text goes through the same screen as the
  // progress. A failed transfer returns from this line.
  VQX_TRY(const TransferOutcome outcome, backup::send_inventory(request, *store, screen.out()));
  (void)outcome;  // the line is printed; nothing is recorded for a send
  return ok();
}

}  // namespace vqx::cli
