// HttpsTransport: the engine's HTTPS client over libcurl. HTTPS only, the
// server certificate and host name verified against the system's trusted
// roots (or SSL_CERT_FILE / SSL_CERT_DIR when those are set, as every
// OpenSSL-based program honours them), redirects never followed, fixed time
// limits. One connection cache, reused by the exchanges of one client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "client/http_transport.h"
#include "error/result.h"

namespace vqx {

struct HttpsClientSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  // Bounds the whole exchange; service responses are small and bounded.
  // Zero bounds nothing: the exchange is then bounded by its progress only.
  std::chrono::milliseconds request_timeout{35'000};
  // An exchange slower than `low_speed_limit` bytes a second for
  // `low_speed_time` is abandoned as a timeout; a zero time turns this off.
  std::uint32_t low_speed_limit = 0;
  std::chrono::seconds low_speed_time{0};
  std::string user_agent;

  // The settings every service client uses: 10 s, 35 s, "VQX-Agent/" + version.
  static HttpsClientSettings fixed();
  // A package download, which may take long on a slow link: no total limit,
  // abandoned only after 30 s below 1 KiB a second (its size is bounded by
  // the download's own limits).
  static HttpsClientSettings package_download();
};

class HttpsTransport final : public HttpTransport {
 public:
  // Fails with a Network error carrying the library's text when the client cannot be built.
  static Result<std::unique_ptr<HttpsTransport>> create(HttpsClientSettings settings);
  ~HttpsTransport() override;

  std::optional<TransportFailure> exchange(const HttpRequest& request, HttpResponseSink& sink) override;
 private:
  struct Handle;
  HttpsTransport(HttpsClientSettings settings, std::unique_ptr<Handle> handle);

  HttpsClientSettings settings_;
  std::unique_ptr<Handle> handle_;
  std::mutex mutex_;  // one exchange at a time on the shared handle
};

}  // namespace vqx
