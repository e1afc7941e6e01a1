/*
 * Builds errors and turns them into the sentence a user sees and a yes or no on retrying. The
 * factories fill in just the payload of their kind and leave the other fields at their defaults;
 * display and is_retryable then switch on the kind. Network errors carry only free text, so both
 * answers come from searching its lowercase form for known words, while a service status is judged
 * by its kind and number. The wording of a network diagnostic therefore affects behaviour, not
 * just logs.
 */
#include "error/agent_error.h"

#include <array>
#include <utility>

#include "product/build_config.h"

namespace vqx {
namespace {

// The error layer lies below the platform's words, so the one word that
// differs between the platforms is chosen here.
#if defined(__APPLE__)
constexpr std::string_view kAuthRejected =
    "VQX authentication was rejected; verify this Mac's automatic date and time, then retry from the Agent";
#else
constexpr std::string_view kAuthRejected =
    "VQX authentication was rejected; verify this computer's automatic date and time, then retry from the Agent";
#endif
constexpr std::string_view kRateLimited =
    "The VQX service temporarily limited requests; the Agent will retry automatically";
constexpr std::string_view kRelayFull =
    "The VQX relay is temporarily short of capacity; the Agent will retry automatically";
constexpr std::string_view kUnavailable =
    "The VQX service is temporarily unavailable; the Agent will retry automatically";
constexpr std::string_view kTimedOut =
    "The VQX service did not respond before the secure connection timed out";
#if defined(__APPLE__)
constexpr std::string_view kTls =
    "VQX could not establish a trusted TLS connection; check the Mac date and network inspection settings";
#else
constexpr std::string_view kTls =
    "VQX could not establish a trusted TLS connection; check this computer's date and network inspection settings";
#endif
constexpr std::string_view kSendFailed =
    "VQX could not send its secure request; check the Internet connection, VPN, proxy, and automatic date and time";
constexpr std::string_view kRejected =
    "The VQX service rejected a secure request; the Agent will retry automatically";
constexpr std::string_view kGenericNetwork = "VQX could not complete a secure network request";

// Changes only A to Z, independent of the locale; bytes of non-ASCII text pass through untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A plain substring search, so needles must be lowercase to match text from ascii_lower.
bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles) {
    if (haystack.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

bool is_auth_rejection(std::string_view lower) { return contains_any(lower, {"http 401", "http 403"}); }
bool is_server_failure(std::string_view lower) {
  return contains_any(lower, {"http 500", "http 502", "http 503", "http 504"});
}

// The first match wins, so the order is part of the result. HTTP statuses come first because they
// are the most specific, and broad words such as "connect" and "request" come late. For example,
// "TLS connect timed out" reports the timeout, and "TLS connect error" reports the certificate
// advice rather than the general connection one. A new test must be placed with this in mind.
std::string network_display(std::string_view diagnostic) {
  const std::string lower = ascii_lower(diagnostic);
  if (is_auth_rejection(lower)) return std::string(kAuthRejected);
  if (contains_any(lower, {"http 429"})) return std::string(kRateLimited);
  if (contains_any(lower, {"http 507"})) return std::string(kRelayFull);
  if (is_server_failure(lower)) return std::string(kUnavailable);
  if (contains_any(lower, {"timed out", "timeout"})) return std::string(kTimedOut);
  // Tested before "connect" and "network", so that a lookup failure that also mentions the
  // connection still names DNS.
  if (contains_any(lower, {"dns", "resolve", "name or service not known"})) {
    return "The " + std::string(build::kServiceDomain) + " service address could not be resolved by DNS";
  }
  if (contains_any(lower, {"certificate", "tls", "ssl"})) return std::string(kTls);
  if (contains_any(lower, {"connect", "network"})) {
    return "VQX could not reach " + std::string(build::kServiceDomain) +
           "; check the Internet connection, firewall, VPN, or proxy";
  }
  if (contains_any(lower, {"request"})) return std::string(kSendFailed);
  if (contains_any(lower, {"http "})) return std::string(kRejected);
  return std::string(kGenericNetwork);
}

// Text without an HTTP status means that no answer is known to have arrived, so a retry is
// allowed. With a status, only the listed server failures allow it: "connection reset" and "HTTP
// 503" give true, "HTTP 404" gives false.
bool network_retryable(std::string_view diagnostic) {
  const std::string lower = ascii_lower(diagnostic);
  if (is_auth_rejection(lower)) return false;
  if (!contains_any(lower, {"http "})) return true;
  return is_server_failure(lower);
}

}  // namespace

std::string_view object_error_text(ObjectError code) {
  // Indexed by the numeric code, so the order must follow ObjectError exactly; a new code needs
  // its text at the same position.
  static constexpr std::array<std::string_view, 11> kTexts = {
      "secure random data is unavailable",
      "repository key derivation failed",
      "the content identifier is invalid",
      "the compression policy is invalid",
      "content compression failed",
      "content encryption failed",
      "content authentication failed",
      "the protected object envelope is invalid",
      "the protected object exceeds the supported size",
      "the snapshot manifest is invalid",
      "snapshot manifest serialization failed",
  };
  const auto index = static_cast<std::size_t>(code);
  // A number outside the enum, such as 11, gets the invalid envelope text instead of reading past
  // the array.
  return index < kTexts.size() ? kTexts[index] : kTexts[7];
}

// Keeps the number and the optional wait for the caller; text_ stays empty because display picks
// its sentence from the status.
AgentError AgentError::service_status(std::uint16_t status, std::optional<std::uint64_t> retry_after_seconds) {
  AgentError error(ErrorKind::ServiceStatus, {});
  error.status_ = status;
  error.retry_after_ = retry_after_seconds;
  return error;
}

std::string IoContext::text() const {
  if (subject.empty()) return operation;
  return operation + ' ' + subject;
}

// Neither the errno value nor the context reaches display, which gives one fixed sentence for this
// kind.
AgentError AgentError::io(int os_error, IoContext context) {
  AgentError error(ErrorKind::Io, {});
  error.os_error_ = os_error;
  error.context_ = std::move(context);
  return error;
}

// Comparing every payload field works for all kinds, since fields that a kind does not use hold
// equal defaults. A new payload field must be added here too, or errors that differ only in it
// will compare equal.
bool operator==(const AgentError& a, const AgentError& b) {
  return a.kind_ == b.kind_ && a.text_ == b.text_ && a.status_ == b.status_ && a.retry_after_ == b.retry_after_ &&
         a.os_error_ == b.os_error_ && a.object_error_ == b.object_error_;
}

AgentError AgentError::object(ObjectError code) {
  AgentError error(ErrorKind::Object, {});
  error.object_error_ = code;
  return error;
}

std::string AgentError::display() const {
  switch (kind_) {
    case ErrorKind::Network:
      return network_display(text_);
    case ErrorKind::ServiceStatus:
      if (status_ == 429) return std::string(kRateLimited);
      if (status_ == 507) return std::string(kRelayFull);
      // Any status other than the two above gets this general sentence, whatever its number.
      return std::string(kUnavailable);
    case ErrorKind::Io:
      return std::string(kIoDisplay);
    case ErrorKind::Object:
      return std::string(object_error_text(object_error_));
    // The remaining kinds show their text word for word, so whoever creates one must pass a
    // sentence fit for users.
    default:
      return text_;
  }
}

bool AgentError::is_retryable() const {
  switch (kind_) {
    // The kind alone decides: the status number and the suggested wait are not consulted.
    case ErrorKind::ServiceStatus:
      return true;
    case ErrorKind::Network:
      return network_retryable(text_);
    default:
      return false;
  }
}

}  // namespace vqx
