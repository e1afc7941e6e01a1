// configure-transfer: store the transfer policy given on standard input.
#include <string_view>

#include "commands/commands.h"
#include "config/state_directory.h"
#include "platform/input.h"
#include "settings/transfer_policy.h"

namespace vqx::cli {
namespace {

constexpr std::string_view kNeedsStdin = "VQX transfer policy must be provided through standard input";
constexpr std::string_view kTooLarge = "VQX transfer policy input is too large";
constexpr std::string_view kMalformed = "VQX transfer policy input is malformed";

Result<TransferPolicy> read_policy_input(int fd) {
  VQX_TRY(SecretBytes input, read_bounded(fd, kTransferPolicyLimit + 1));
  if (input.size() > kTransferPolicyLimit) return AgentError::invalid_input(kTooLarge);
  const auto document = parse_json(input.view());
  auto policy = document ? TransferPolicy::from_json(*document) : std::nullopt;
  if (!policy) return AgentError::encoding(kMalformed);
  return std::move(*policy);
}

}  // namespace

Result<void> configure_transfer_command(CommandContext& context) {
  if (!context.options.flag("--json-stdin")) return AgentError::invalid_input(kNeedsStdin);
  VQX_TRY(const auto state, context.options.state_directory());
  VQX_TRY(const TransferPolicy policy, read_policy_input(context.input_fd));
  VQX_RETURN_IF_ERROR(save_transfer_policy(state / kTransferPolicyFileName, policy));
  context.out << "VQX transfer policy saved.\n";
  return ok();
}

}  // namespace vqx::cli
