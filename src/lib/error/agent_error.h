// AgentError: the one error type of the engine. A kind, its payload and the
// user-facing display text. Operating-system and transport details are kept
// for diagnostics but never shown; they are replaced by fixed sentences.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/object_error.h"

namespace vqx {

// Kind numbers are part of the contract: never renumber.
enum class ErrorKind : std::uint8_t {
  Cancelled = 0,
  InvalidInput = 1,
  Message = 2,
  Crypto = 3,
  Network = 4,
  ServiceStatus = 5,
  Io = 6,
  Identity = 7,
  Protocol = 8,
  Object = 9,
  Encoding = 10,
};

inline constexpr std::string_view kCancelledMessage =
    "The VQX backup was stopped by an authorized fleet command";
inline constexpr std::string_view kIoDisplay = "VQX could not access the requested local data";

// What an Io error was doing when it failed: the operation ("open", "read",
// "posix_spawn") and its subject (a path, or empty for a descriptor). It is
// for whoever debugs the failure and never part of a displayed or stored text.
struct IoContext {
  std::string operation;
  std::string subject;

  // "operation subject", or the operation alone when there is no subject.
  std::string text() const;
};

class AgentError {
 public:
  static AgentError cancelled() { return AgentError(ErrorKind::Cancelled, std::string(kCancelledMessage)); }
  static AgentError invalid_input(std::string_view message) { return AgentError(ErrorKind::InvalidInput, std::string(message)); }
  static AgentError message(std::string text) { return AgentError(ErrorKind::Message, std::move(text)); }
  static AgentError crypto(std::string_view message) { return AgentError(ErrorKind::Crypto, std::string(message)); }
  static AgentError network(std::string diagnostic) { return AgentError(ErrorKind::Network, std::move(diagnostic)); }
  static AgentError service_status(std::uint16_t status, std::optional<std::uint64_t> retry_after_seconds);
  // `os_error` is an errno value (0 when the failure had none, such as a short
  // read); `context` says which operation failed on what.
  static AgentError io(int os_error, IoContext context);
  static AgentError identity(std::string_view message) { return AgentError(ErrorKind::Identity, std::string(message)); }
  static AgentError protocol(std::string_view message) { return AgentError(ErrorKind::Protocol, std::string(message)); }
  static AgentError object(ObjectError code);
  static AgentError encoding(std::string_view message) { return AgentError(ErrorKind::Encoding, std::string(message)); }

  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }

  // The text users see: printed by the command line, stored as lastError, shown by the app.
  std::string display() const;
  bool is_retryable() const;

  // Payload accessors. `text` is the message, owned text or network diagnostic.
  const std::string& text() const { return text_; }
  std::uint16_t http_status() const { return status_; }
  std::optional<std::uint64_t> retry_after_seconds() const { return retry_after_; }
  int os_error() const { return os_error_; }
  ObjectError object_error() const { return object_error_; }
  // Which operation on which subject failed (Io only).
  const IoContext& io_context() const { return context_; }
  // The same as one text, "open /a/b" (empty for other kinds).
  std::string context() const { return context_.text(); }

  // Kind and payload; the context is left out because the same failure
  // reached through another call or path means the same thing to a caller.
  friend bool operator==(const AgentError& a, const AgentError& b);

 private:
  AgentError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  ErrorKind kind_;
  std::string text_;
  std::uint16_t status_ = 0;
  std::optional<std::uint64_t> retry_after_;
  int os_error_ = 0;
  ObjectError object_error_ = ObjectError::RandomUnavailable;
  IoContext context_;
};

}  // namespace vqx
