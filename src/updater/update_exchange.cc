#include "updater/update_exchange.h"

#include <cstdint>

#include "os/descriptor_wait.h"
#include "os/fd_io.h"
#include "os/unix_socket.h"
#include "text/json_value.h"
#include "text/json_writer.h"

namespace vqx::updater {
namespace {

constexpr std::string_view kRequestSchema = "vqx.privileged-update-request.v1";
constexpr std::string_view kResponseSchema = "vqx.privileged-update-response.v1";
constexpr std::string_view kInstalledMessage = "VQX Agent update installed and verified.";
constexpr std::string_view kRejectedMessage = "VQX Agent update was not completed.";

constexpr std::string_view kNotBounded = "Updater connection could not be bounded.";
constexpr std::string_view kNotRead = "Updater request could not be read.";
constexpr std::string_view kTooLarge = "Updater request is too large.";
constexpr std::string_view kInvalid = "Updater request is invalid.";
constexpr std::string_view kSchemaInvalid = "Updater request schema is invalid.";
constexpr std::string_view kPathMissing = "Updater package path is missing.";
constexpr std::string_view kPathInvalid = "Updater package path is invalid.";

// The two belong together: 237 kept characters and three dots make 240, so a cut reason is as long
// as the longest uncut one.
constexpr std::size_t kReasonLimit = 240;
constexpr std::size_t kReasonKept = 237;

AgentError rejection(std::string_view message) { return AgentError::message(std::string(message)); }

// The first member of that name wins. The pointer leads into the object, so the parsed document
// must outlive it.
const JsonValue* member(const JsonObject& object, std::string_view name) {
  for (const auto& [key, value] : object) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Bytes of the first `count` UTF-8 characters of `text` (continuation bytes
// never start a character).
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Tested at the start of the next character, so the last kept one keeps its continuation
    // bytes: for "aéb" and a count of 2 the result is 3, the index of "b".
    if (characters == count) return i;
    ++characters;
  }
  return text.size();
}

std::size_t character_count(std::string_view text) {
  std::size_t characters = 0;
  for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return characters;
}

}  // namespace

Result<std::string> read_install_request(int connection, std::chrono::milliseconds read_limit) {
  if (set_receive_time_limit(connection, read_limit).has_error() ||
      set_send_time_limit(connection, read_limit).has_error()) {
    return rejection(kNotBounded);
  }

  // The limit bounds the whole request, not each read: a client that sends a
  // byte now and then is dropped when the limit has passed since it connected.
  const auto deadline = std::chrono::steady_clock::now() + read_limit;
  // One byte past the limit tells a request of exactly the limit from a larger one.
  auto request = read_until_end_by(connection, kRequestLimit + 1, deadline);
  if (request.has_error()) return rejection(kNotRead);
  if (request->size() > kRequestLimit) return rejection(kTooLarge);
  return parse_install_request(*request);
}

Result<std::string> parse_install_request(std::string_view text) {
  const auto document = parse_json(text);
  // Text that does not parse and a document that is not an object both end as a null pointer and
  // get the same rejection.
  const JsonObject* object = document ? document->as_object() : nullptr;
  if (object == nullptr) return rejection(kInvalid);
  const JsonValue* schema = member(*object, "schema");
  // Checked before the path, so a request with both members wrong is told about its schema.
  if (schema == nullptr || schema->as_string() == nullptr || *schema->as_string() != kRequestSchema) {
    return rejection(kSchemaInvalid);
  }
  const JsonValue* path = member(*object, "packagePath");
  if (path == nullptr || path->as_string() == nullptr) return rejection(kPathMissing);
  if (has_control_character(*path->as_string())) return rejection(kPathInvalid);
  return *path->as_string();
}

bool has_control_character(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20, which
    // would refuse paths with UTF-8 letters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

std::string bounded_failure_reason(std::string_view reason) {
  // Counted in characters, not bytes: 200 two-byte characters, 400 bytes, pass uncut.
  if (character_count(reason) <= kReasonLimit) return std::string(reason);
  return std::string(reason.substr(0, prefix_bytes(reason, kReasonKept))) + "...";
}

std::string encode_install_response(const InstallResponse& response) {
  std::optional<std::string> reason;
  if (response.failure_reason) reason = bounded_failure_reason(*response.failure_reason);
  JsonWriter writer;
  writer.begin_object();
  // `installed` alone decides which optional value goes out: a reason set on an installed
  // response, or a version set on a rejected one, is dropped. The members are written in
  // alphabetical order, and that order is part of the exact bytes.
  writer.member("failureReason", response.installed ? std::nullopt : reason);
  writer.member("message", response.installed ? kInstalledMessage : kRejectedMessage);
  writer.member("schema", kResponseSchema);
  writer.member("status", std::string_view(response.installed ? "installed" : "rejected"));
  writer.member("verifiedVersion", response.installed ? response.verified_version : std::nullopt);
  writer.end_object();
  return writer.take();
}

Result<void> write_response(int connection, const InstallResponse& response) {
  return write_all(connection, encode_install_response(response));
}

}  // namespace vqx::updater
