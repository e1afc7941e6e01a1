// backup: prepare and send one folder. It takes no backup lock and records
// nothing in the status or timing files; only the transfer line is printed.
#include "agent/backup/backup_source.h"
#include "agent/backup/cancel_marker.h"
#include "agent/backup/repository_ready.h"
#include "agent/cli/terminal_progress.h"
#include "agent/commands/commands.h"

namespace vqx::cli {

// Prepares and sends the folder named by --source, which is required. Options are read and the
// secret store is opened first, so a bad command line fails before the cancel marker is touched.
Result<void> backup_command(CommandContext& context) {
  VQX_TRY(const auto source, context.options.required_path("--source"));
  VQX_TRY(auto target, context.options.text("--target"));
  VQX_TRY(const auto state, context.options.state_directory());
  VQX_TRY(const auto trust, context.options.trust_file());
  VQX_TRY(const auto store, context.env.open_secret_store());

  backup::clear_stale_cancel_marker(state);
  // Declared before the request, whose callback points into it. On an early return its destructor
  // erases the progress line before run_program prints the error.
  ProgressScreen screen(context.progress_fd, context.out, context.env.clock());
  VQX_RETURN_IF_ERROR(backup::ensure_repository_ready(context.env, state, trust, *store));
  // With a source_count of 1 the progress line leaves out its "Folder 1/1" prefix.
  const backup::BackupSourceRequest request{.state = state,
                                            .source = source,
                                            .requested_target = std::move(target),
                                            .trust_file = trust,
                                            .source_index = 1,
                                            .source_count = 1,
                                            .timing = std::nullopt,
                                            .progress_echo = screen.echo(),
                                            .env = context.env};
  // Output goes through the screen, not context.out, so that a progress line is erased first.
  VQX_RETURN_IF_ERROR(backup::backup_source(request, *store, screen.out()));
  return ok();
}

}  // namespace vqx::cli
