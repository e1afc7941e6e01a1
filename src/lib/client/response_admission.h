// How a service response is admitted: the status mapping, the retry hint of
// "Retry-After", the 256 KiB body limit, and the classification of exchanges
// that produced no response at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/http_transport.h"
#include "error/result.h"

namespace vqx {

inline constexpr std::size_t kResponseBodyLimit = 262144;

inline constexpr std::string_view kResponseTooLarge = "VQX service response is too large";
inline constexpr std::string_view kResponseInvalid = "VQX service response is invalid";

// Success for 200-299; ServiceStatus for 429 and 507 with the retry hint;
// otherwise Network "VQX service returned HTTP <status>".
Result<void> expect_success(const HttpResponseHead& head);

// The delay in seconds (1 to 120) that a "Retry-After" value asks for, or
// nothing for a missing, malformed or HTTP-date value.
std::optional<std::uint64_t> retry_after_delay(const std::optional<std::string>& value);

// The Network error for an exchange that produced no HTTP response.
AgentError request_failure(const TransportFailure& failure);

// Collects one response: the head, and for a success at most
// kResponseBodyLimit + 1 body bytes. Reading stops as soon as the outcome is
// known (an error status, a declared length over the limit, one byte too many).
class BoundedResponse final : public HttpResponseSink {
 public:
  bool on_head(const HttpResponseHead& head) override;
  bool on_body(std::string_view piece) override;

  bool has_head() const { return head_.has_value(); }
  const HttpResponseHead& head() const { return *head_; }
  // The outcome once the exchange has ended: the transport failure (if any)
  // is classified, then the status, then the size; the body on success.
  Result<std::string> admit(const std::optional<TransportFailure>& failure) &&;

 private:
  std::optional<HttpResponseHead> head_;
  std::string body_;
  bool too_large_ = false;
};

}  // namespace vqx
