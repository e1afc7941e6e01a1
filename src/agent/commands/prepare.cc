// prepare: prepare an encrypted snapshot of one folder in the spool without
// sending it.
#include "agent/backup/progress_reporter.h"
#include "agent/backup/repository_ready.h"
#include "agent/cli/terminal_progress.h"
#include "agent/commands/commands.h"
#include "config/agent_config.h"
#include "keychain/item_secret_store.h"
#include "remote_objects/repository_secret.h"
#include "snapshot/prepare_snapshot.h"

namespace vqx::cli {

Result<void> prepare_command(CommandContext& context) {
  VQX_TRY(const auto source, context.options.required_path("--source"));
  VQX_TRY(const auto state, context.options.state_directory());
  // Loaded for its failure alone: an error here ends the command before the secret store is
  // opened.
  VQX_TRY(const AgentConfig config, state.load_config());
  (void)config;  // only an enrolled Mac prepares snapshots
  VQX_TRY(const std::unique_ptr<SecretStore> store, context.env.open_secret_store());
  VQX_TRY(const RepositorySecret secret, backup::load_repository_secret(*store));

  // Given both the progress descriptor and the normal output. Once it exists, the result is
  // printed through screen.out() and not through context.out.
  ProgressScreen screen(context.progress_fd, context.out);
  PreparationOptions options;
  // Without an echo the observer stays unset and preparation runs with no progress display.
  if (auto echo = screen.echo()) {
    // The progress record lives inside the closure, which is why the lambda is mutable. Each event
    // overwrites the phase, updates the same record through record_preparation and echoes the
    // whole record, so what earlier events stored is still there for later ones.
    options.observer = [echo = std::move(echo), progress = BackupProgress{}](const PreparationProgress& event) mutable {
      progress.phase = std::string(event.phase);
      backup::record_preparation(progress, event);
      echo(progress);
      return ok();
    };
  }
  VQX_TRY(const PreparedSnapshotLocation prepared,
          prepare_snapshot_controlled(source, state.spool_directory(), secret, options, false));
  screen.out() << "Prepared encrypted snapshot " << prepared.snapshot.snapshot_id << " with "
              << prepared.snapshot.objects.size() << " objects.\n"
              << "Snapshot directory: " << prepared.directory.native() << "\n";
  return ok();
}

}  // namespace vqx::cli
