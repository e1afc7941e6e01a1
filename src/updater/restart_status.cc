/*
 * Publishes the restart's progress as a one-line JSON document that replaces the previous one
 * through a temporary file. Encoding checks its input first, and writing is best effort: an
 * unencodable status or a file error is dropped without telling the caller.
 */
#include "updater/restart_status.h"

#include "os/file_layer.h"
#include "os/private_file.h"
#include "os/this_process.h"
#include "text/json_writer.h"

namespace vqx::updater {
namespace {

// Control characters below 32, 127 and the C1 range 128-159 (two bytes in UTF-8).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 32 || byte == 127) return true;
    // U+0085 is C2 85 and is caught here; U+00A9 is C2 A9 and passes.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> encode_restart_status(std::string_view status, std::string_view message) {
  if (status != "running" && status != "completed" && status != "failed") return std::nullopt;
  if (has_control_character(message)) return std::nullopt;
  JsonWriter writer;
  writer.begin_object();
  writer.member("message", message);
  writer.member("schema", std::string_view("vqx.agent-restart-status.v1"));
  writer.member("status", status);
  writer.end_object();
  return writer.take();
}

void write_restart_status(const std::filesystem::path& path, std::string_view status, std::string_view message) {
  const auto document = encode_restart_status(status, message);
  if (!document) return;
  // The temporary name lies beside the target and ends in the process id, as in "status.412", so
  // concurrent processes use different files. A leftover under the same id is removed first.
  const std::filesystem::path temporary = path.string() + "." + std::to_string(this_process_id());
  (void)remove_if_present(temporary);
  (void)write_and_replace(temporary, path, {*document, "\n"});
}

}  // namespace vqx::updater
