/*
 * Gets an update installed by the privileged updater in two steps: a child process downloads and
 * verifies the package and prints its path, then a Unix socket carries one JSON request with that
 * path and brings back one JSON answer. The steps run strictly in that order, so a failed download
 * never reaches the updater. Each step ends in either a value or an error whose text can be shown
 * to the user.
 */
#include "agent/update/privileged_install.h"

#include <chrono>

#include "os/captured_run.h"
#include "os/child_process.h"
#include "os/file_layer.h"
#include "os/unique_fd.h"
#include "os/unix_socket.h"
#include "product/system_layout.h"
#include "protocol/update_failure.h"
#include "text/json_value.h"
#include "text/json_writer.h"
#include "text/utf8.h"

namespace vqx::update {
namespace {

// What the child may print: a path, or one error line; more is not read.
constexpr CaptureLimits kChildOutputLimits{.out = 65536, .err = 65536};

Result<std::string> download_in_child(Env& env, const std::filesystem::path& trust_file) {
  VQX_TRY(const auto self, current_executable_path());
  VQX_TRY(const CapturedRun run,
          env.processes().capture({self, {"download-update", "--trust", trust_file.string()}, inherited_environment()},
                                  kChildOutputLimits));
  // The exit status is judged first, so output printed by a failed child is never taken for a
  // path; its standard error becomes the message instead.
  if (run.exit_status != 0) return AgentError::message(sanitize_update_failure(run.err));
  // The path is going into a JSON text, which has to be valid UTF-8.
  if (!is_valid_utf8(run.out)) return AgentError::encoding(kUpdaterInvalidPath);
  return std::string(trim_white_space(run.out));
}

Result<UniqueFd> connect_to_updater(Env& env, const std::filesystem::path& socket_path) {
  auto socket = env.sockets().connect_unix(socket_path);
  // Whatever the cause of the failed connection, the user gets the one message that names the
  // installation needed.
  if (socket.has_error()) return AgentError::invalid_input(kUpdaterUnavailable);
  return socket;
}

Result<std::string> read_answer(int fd) {
  // One byte past the limit tells an answer that is too large from one that fits.
  VQX_TRY(std::string answer, read_at_most(fd, kUpdaterResponseLimit + 1));
  // With the limit at 8192, up to 8193 bytes are requested: an answer of 8192 passes, and one of
  // 8193 or more is refused instead of being parsed cut short.
  if (answer.size() > kUpdaterResponseLimit) return AgentError::protocol(kUpdaterResponseTooLarge);
  return answer;
}

}  // namespace

Result<std::string> read_updater_answer(std::string_view answer) {
  const auto document = parse_json(answer);
  const JsonObject* object = document ? document->as_object() : nullptr;
  if (object == nullptr) return AgentError::protocol(kUpdaterResponseInvalid);
  // Returns a pointer into the parsed document, so it is valid only while `document` lives. With
  // duplicate keys the first one counts.
  const auto member = [&](std::string_view name) -> const std::string* {
    for (const auto& [key, value] : *object) {
      if (key == name) return value.as_string();
    }
    return nullptr;
  };
  const std::string* schema = member("schema");
  // The schema is checked before the status, so an "installed" in some other format is not taken
  // for success.
  if (schema == nullptr || *schema != kUpdateResponseSchema) return AgentError::protocol(kUpdaterResponseSchemaInvalid);
  const std::string* status = member("status");
  if (status != nullptr && *status == "installed") return std::string(kUpdateInstalled);
  const std::string* reason = member("failureReason");
  // A missing or different status counts as failure. Without a failureReason the text falls back
  // to kUpdateRejected.
  return AgentError::message(sanitize_update_failure(reason != nullptr ? *reason : kUpdateRejected));
}

Result<std::string> hand_package_to_updater(Env& env, const std::filesystem::path& socket_path,
                                            std::string_view package_path, int read_timeout_seconds) {
  VQX_TRY(UniqueFd socket, connect_to_updater(env, socket_path));
  VQX_RETURN_IF_ERROR(set_receive_time_limit(socket.get(), std::chrono::seconds(read_timeout_seconds)));
  // Checked again because this function can also be called directly, with a path that did not come
  // from download_in_child().
  if (!is_valid_utf8(package_path)) return AgentError::encoding(kUpdateRequestUnencodable);
  JsonWriter request;
  request.begin_object().member("packagePath", package_path).member("schema", kUpdateRequestSchema).end_object();
  VQX_RETURN_IF_ERROR(send_all(socket.get(), request.text()));
  // Closing the sending side marks the end of the request, while the socket stays open for reading
  // the answer.
  VQX_RETURN_IF_ERROR(shut_down_sending(socket.get()));
  VQX_TRY(const std::string answer, read_answer(socket.get()));
  return read_updater_answer(answer);
}

Result<std::string> request_privileged_install(Env& env, const std::filesystem::path& trust_file) {
  VQX_TRY(const std::string package_path, download_in_child(env, trust_file));
  return hand_package_to_updater(env, updater_socket_path(), package_path);
}

}  // namespace vqx::update
