/*
 * Moves the enrollment record between memory and its JSON file, and keeps invalid records out in
 * both directions. Loading reads the file under a permission and size check, decodes the text,
 * then validates the values; saving validates first and then writes the document atomically. The
 * decoder and the writer use the same set of keys, so a new field has to be added to both.
 */
#include "config/agent_config.h"

#include "client/https_origin.h"
#include "os/private_file.h"
#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx {
namespace {

constexpr std::string_view kUnsafe = "VQX agent state permissions are unsafe";
constexpr std::string_view kTooLarge = "VQX agent configuration is too large";
constexpr std::string_view kMalformed = "VQX agent configuration is malformed";
constexpr std::string_view kInvalid = "VQX agent configuration is invalid";
constexpr std::string_view kPathInvalid = "VQX agent configuration path is invalid";
// 32 KiB, the bound that load passes to the file read.
constexpr std::size_t kConfigLimit = 32768;

// Both bounds are inclusive and count bytes, not characters.
bool length_between(std::string_view text, std::size_t low, std::size_t high) {
  return text.size() >= low && text.size() <= high;
}

// Covers the document's form only: the single reads are not tested one by one, and finish() gives
// the verdict on them together. The values themselves are left to validate().
std::optional<AgentConfig> decode(std::string_view text) {
  const auto document = parse_json(text);
  if (!document) return std::nullopt;
  AgentConfig c;
  JsonObjectReader r(*document);
  r.required_string("schema", c.schema);
  r.required_string("deviceId", c.device_id);
  r.required_string("tenantId", c.tenant_id);
  r.required_string("repositoryId", c.repository_id);
  r.required_string("role", c.role);
  r.required_string("signingPublicKey", c.signing_public_key);
  r.required_string("encryptionPublicKey", c.encryption_public_key);
  r.required_string("apiOrigin", c.api_origin);
  r.required_string("connectOrigin", c.connect_origin);
  r.required_string("serviceKeyId", c.service_key_id);
  r.required_string("enrolledAt", c.enrolled_at);
  if (!r.finish()) return std::nullopt;
  return c;
}

}  // namespace

bool valid_device_id(std::string_view id) {
  // The shortest id is "dev_" and 20 more characters. The upper bound of 96 equals
  // kDeviceIdMaxBytes, so an id accepted here also meets the length limit of request signing.
  if (!length_between(id, 24, 96) || !id.starts_with("dev_")) return false;
  for (char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

Result<void> AgentConfig::validate() const {
  // The schema must match exactly, so a record of another schema version is refused, not
  // converted. service_key_id has only an upper bound and may be empty, while the tenant and
  // repository ids need at least one byte.
  const bool valid = schema == kAgentConfigSchema && valid_device_id(device_id) && length_between(tenant_id, 1, 128) &&
                     length_between(repository_id, 1, 128) && role == "agent" && valid_https_origin(api_origin) &&
                     valid_https_origin(connect_origin) && service_key_id.size() <= 128;
  if (!valid) return AgentError::invalid_input(kInvalid);
  return ok();
}

std::string AgentConfig::to_json() const {
  JsonWriter w(JsonWriter::Style::Pretty);
  w.begin_object()
      .member("schema", schema)
      .member("deviceId", device_id)
      .member("tenantId", tenant_id)
      .member("repositoryId", repository_id)
      .member("role", role)
      .member("signingPublicKey", signing_public_key)
      .member("encryptionPublicKey", encryption_public_key)
      .member("apiOrigin", api_origin)
      .member("connectOrigin", connect_origin)
      .member("serviceKeyId", service_key_id)
      .member("enrolledAt", enrolled_at)
      .end_object();
  return w.take();
}

Result<AgentConfig> AgentConfig::load(const std::filesystem::path& path) {
  // Each stage has its own error: unsafe permissions or excess size from the read, malformed for
  // text that does not decode, and invalid for values that validate() refuses.
  VQX_TRY(const std::string text, read_private_file(path, kConfigLimit, {kUnsafe, kTooLarge}));
  auto config = decode(text);
  if (!config) return AgentError::encoding(kMalformed);
  VQX_RETURN_IF_ERROR(config->validate());
  return std::move(*config);
}

Result<void> AgentConfig::save_atomic(const std::filesystem::path& path, const AgentConfig& config) {
  // Comes before the write, so that an invalid record leaves a file already at this path as it
  // was.
  VQX_RETURN_IF_ERROR(config.validate());
  return save_document_atomic(path, config.to_json(), {.stem = "config", .invalid_path_message = kPathInvalid});
}

}  // namespace vqx
