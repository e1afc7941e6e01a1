// configure-transfer: store the transfer policy given on standard input.
#include <string_view>

#include "agent/cli/document_input.h"
#include "agent/commands/commands.h"
#include "settings/transfer_policy.h"

namespace vqx::cli {
namespace {

constexpr std::string_view kNeedsStdin = "VQX transfer policy must be provided through standard input";
constexpr DocumentInputMessages kInputMessages{.too_large = "VQX transfer policy input is too large",
                                               .malformed = "VQX transfer policy input is malformed"};

}  // namespace

Result<void> configure_transfer_command(CommandContext& context) {
  // Refused before the descriptor is touched, so a run without the flag does not sit waiting for
  // input.
  if (!context.options.flag("--json-stdin")) return AgentError::invalid_input(kNeedsStdin);
  VQX_TRY(const auto state, context.options.state_directory());
  // The size limit and both messages go to the shared reader. If it fails, the command returns
  // here and the save below is not reached, so the stored policy stays as it was.
  VQX_TRY(const TransferPolicy policy,
          read_document_input<TransferPolicy>(context.input_fd, kTransferPolicyLimit, kInputMessages));
  VQX_RETURN_IF_ERROR(state.save(policy));
  context.out << "VQX transfer policy saved.\n";
  return ok();
}

}  // namespace vqx::cli
