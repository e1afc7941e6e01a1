// HttpTransport: one HTTP exchange at a time, with the response handed to a
// sink as it arrives so that the caller decides how much of it to read. The
// real implementation is HttpsTransport; tests may put a recording one in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vqx {

struct HttpHeader {
  std::string name;  // as sent; lower case on responses
  std::string value;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT"
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
};

struct HttpResponseHead {
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;  // names in lower case, values trimmed

  // The first value of a header, by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpResponseSink {
 public:
  virtual ~HttpResponseSink() = default;
  // The final status and headers. Returning false ends the exchange without reading the body.
  virtual bool on_head(const HttpResponseHead& head) = 0;
  // One piece of the body. Returning false ends the exchange.
  virtual bool on_body(std::string_view piece) = 0;
};

// Why an exchange ended without a complete response. `description` is the
// library's text for the failure, `causes` the underlying details in order.
struct TransportFailure {
  bool timed_out = false;
  bool connect_failed = false;
  std::string description;
  std::vector<std::string> causes;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // nullopt when the response was read to its end or the sink ended it;
  // otherwise the failure (before the head, or while the body arrived).
  virtual std::optional<TransportFailure> exchange(const HttpRequest& request, HttpResponseSink& sink) = 0;
};

}  // namespace vqx
