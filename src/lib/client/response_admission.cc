/*
 * Turns the outcome of one HTTP exchange into a body or a typed error. While the response arrives,
 * on_head and on_body collect it and return false once more reading cannot change the result.
 * Afterwards admit reads what they left in head_, body_ and too_large_, and picks the error by way
 * of expect_success or request_failure.
 */
#include "client/response_admission.h"

#include <algorithm>
#include <limits>

namespace vqx {
namespace {

constexpr std::uint64_t kMinimumRetryDelay = 1;
constexpr std::uint64_t kMaximumRetryDelay = 120;

std::string lower_ascii(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(), [&](auto n) { return text.find(n) != std::string_view::npos; });
}

std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 so far, a digit
    // 5 still fits and gives the 64-bit maximum, while a digit 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A declared Content-Length, when it is a plain decimal number.
std::optional<std::uint64_t> declared_length(const HttpResponseHead& head) {
  // A missing or malformed length only loses the early stop; on_body still counts the bytes that
  // arrive.
  const auto value = head.header("content-length");
  if (!value) return std::nullopt;
  return parse_decimal(*value);
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

std::optional<std::uint64_t> retry_after_delay(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (!((byte >= 0x20 && byte <= 0x7e) || byte == '\t')) return std::nullopt;
  }
  std::string_view text(*value);
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  if (text.front() == '+') text.remove_prefix(1);
  // A lone "+" leaves nothing, and "-" or a date are not digits: no delay.
  const auto seconds = parse_decimal(text);
  if (!seconds) return std::nullopt;
  // "0" becomes 1, " +30 " stays 30 and "300" becomes 120, so a caller never gets a zero or very
  // long delay.
  return std::clamp(*seconds, kMinimumRetryDelay, kMaximumRetryDelay);
}

Result<void> expect_success(const HttpResponseHead& head) {
  if (is_success(head.status)) return ok();
  if (head.status == 429 || head.status == 507) {
    return AgentError::service_status(head.status, retry_after_delay(head.header("retry-after")));
  }
  return AgentError::network("VQX service returned HTTP " + std::to_string(head.status));
}

AgentError request_failure(const TransportFailure& failure) {
  // The order decides the class: a failure that mentions a certificate is "tls" even when
  // connect_failed is also set, because the text is searched before that flag is looked at.
  if (failure.timed_out) return AgentError::network("timeout");
  std::string text = failure.description;
  const std::size_t cause_count = std::min<std::size_t>(failure.causes.size(), 6);
  for (std::size_t i = 0; i < cause_count; ++i) text += " " + failure.causes[i];
  text = lower_ascii(std::move(text));
  if (contains_any(text, {"certificate", "tls", "ssl"})) return AgentError::network("tls");
  if (contains_any(text, {"dns", "resolve", "name or service not known"})) return AgentError::network("dns");
  if (failure.connect_failed) return AgentError::network("connect");
  return AgentError::network("request");
}

bool BoundedResponse::on_head(const HttpResponseHead& head) {
  head_ = head;
  if (!is_success(head.status)) return false;  // the body of an error is never read
  const auto length = declared_length(head);
  if (length && *length > kResponseBodyLimit) {
    too_large_ = true;
    return false;
  }
  return true;
}

bool BoundedResponse::on_body(std::string_view piece) {
  // One byte beyond the limit is kept as proof of excess. With 262000 bytes held, room is 145, so
  // a piece of 1000 bytes brings the body to 262145 and stops the reading. The body never grows
  // past that, so the subtraction cannot go below zero.
  const std::size_t room = kResponseBodyLimit + 1 - body_.size();
  body_.append(piece.substr(0, room));
  if (body_.size() > kResponseBodyLimit) {
    too_large_ = true;
    return false;
  }
  return true;
}

Result<std::string> BoundedResponse::admit(const std::optional<TransportFailure>& failure) && {
  if (!head_) return request_failure(failure.value_or(TransportFailure{}));
  VQX_RETURN_IF_ERROR(expect_success(*head_));
  // Status and size come before the transport failure, so an exchange that on_head or on_body cut
  // short is reported by its real reason. The body is moved out at the end, hence the call on an
  // rvalue.
  if (too_large_) return AgentError::protocol(kResponseTooLarge);
  if (failure) {
    // The response began but its body broke off: the read error's own text.
    std::string text = failure->description;
    for (const auto& cause : failure->causes) text += ": " + cause;
    return AgentError::network(std::move(text));
  }
  return std::move(body_);
}

}  // namespace vqx
