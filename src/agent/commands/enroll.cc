// enroll: join this Mac to a repository with a one-time invitation, read from
// standard input or typed at a terminal prompt without echo. The invitation
// never enters an argument, a log line or a file, and its buffer is wiped.
#include <cerrno>
#include <filesystem>

#include "agent/commands/commands.h"
#include "client/control_client.h"
#include "client/invitation.h"
#include "config/agent_config.h"
#include "config/agent_enrollment.h"
#include "keychain/item_secret_store.h"
#include "os/file_layer.h"
#include "os/input.h"
#include "os/private_file.h"
#include "product/system_layout.h"
#include "settings/runtime_status.h"
#include "text/utf8.h"

namespace vqx::cli {
namespace {

constexpr std::string_view kPromptText = "VQX one-time enrollment invitation: ";
constexpr std::string_view kAlreadyEnrolled = "{This-machine} already has an VQX Agent enrollment";
constexpr std::size_t kInvitationInputLimit = 4096;

// The invitation as handed over: standard input loses its surrounding white
// space, a typed line is taken as it is.
struct Invitation {
  SecretBytes buffer;
  std::string_view text;
};

Result<Invitation> obtain_invitation(CommandContext& context, SecretPrompt& prompt) {
  const bool from_stdin = context.options.flag("--invitation-stdin");
  Invitation invitation;
  if (from_stdin) {
    VQX_TRY(invitation.buffer, read_bounded(context.input_fd, kInvitationInputLimit));
  } else {
    VQX_TRY(invitation.buffer, prompt.read_secret_line(kPromptText));
  }
  if (!is_valid_utf8(invitation.buffer.view())) return AgentError::io(EILSEQ, {"decode invitation", {}});
  invitation.text = from_stdin ? trim_unicode_white_space(invitation.buffer.view()) : invitation.buffer.view();
  return invitation;
}

// Anything at the path, even a dangling link, is an enrollment we must not replace.
bool config_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The state folder's own lock, taken on the folder itself so that a refused
// enrollment leaves no file behind; waits while another enrollment holds it.
Result<UniqueFd> lock_state_folder(const StateDirectory& state) {
  VQX_RETURN_IF_ERROR(create_private_directory(state.root()));
  VQX_TRY(UniqueFd folder, open_for_reading(state.root(), FinalLink::Refuse));
  VQX_RETURN_IF_ERROR(lock_exclusive(folder.get()));
  return folder;
}

Result<void> record_waiting_for_target(const StateDirectory& state) {
  VQX_TRY(AgentRuntimeStatus status, state.load_status());
  status.enrolled = true;
  status.state = "waiting-for-target";
  status.message = "Enrollment completed. Waiting for the authorized target key.";
  status.last_error.reset();
  return state.save(status);
}

}  // namespace

Result<void> enroll_command_with_prompt(CommandContext& context, SecretPrompt& prompt) {
  VQX_TRY(const auto state, context.options.state_directory());
  VQX_TRY(const auto trust, context.options.trust_file());
  VQX_TRY(const auto api, context.options.text("--api"));
  VQX_TRY(const auto connect, context.options.text("--connect"));

  VQX_TRY(const Invitation invitation, obtain_invitation(context, prompt));
  if (!invitation_text_acceptable(invitation.text)) return AgentError::protocol(kInvitationTextInvalid);

  VQX_TRY(TrustPin pin, ControlClient::load_trust(trust));
  ServiceOrigins origins = service_origins();
  VQX_TRY(ControlClient client, ControlClient::create(api.value_or(std::move(origins.api)),
                                                      connect.value_or(std::move(origins.connect)), std::move(pin)));
  const auto config_path = state.config_file();
  if (config_exists(config_path)) return AgentError::invalid_input(platform_text(kAlreadyEnrolled));
  // The state folder's lock, held until the enrollment is recorded: a second
  // enrollment into the same folder waits for the first and then finds it,
  // so the service never gets a device that "config.json" does not name.
  VQX_TRY(const UniqueFd state_lock, lock_state_folder(state));
  if (config_exists(config_path)) return AgentError::invalid_input(platform_text(kAlreadyEnrolled));

  VQX_TRY(const auto store, context.env.open_secret_store());
  VQX_RETURN_IF_ERROR(enroll_as_agent(client, invitation.text, *store, config_path));
  VQX_RETURN_IF_ERROR(record_waiting_for_target(state));

  context.out << platform_text("VQX Agent enrollment completed. Device identity is protected by {secret-store}.\n")
              << "Repository state: awaiting a repository key from the authorized VQX target.\n";
  return ok();
}

Result<void> enroll_command(CommandContext& context) {
  TerminalPrompt prompt;
  return enroll_command_with_prompt(context, prompt);
}

}  // namespace vqx::cli
