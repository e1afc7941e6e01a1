/*
 * Runs HTTPS requests one at a time over a single reused libcurl handle and passes each response
 * to the caller's sink. Creating a transport reads the certificate variables and tries the
 * settings once; each exchange then locks, resets the handle, applies settings and request,
 * performs the transfer and clears pointers into it. The header callback gathers lines until the
 * final head is complete, and only after that do body pieces reach the sink. Callbacks and error
 * mapping share one state record, which tells a stop by the sink from a failure.
 */
#include "client/https_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "product/build_config.h"

namespace vqx {
namespace {

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The static keeps the first result, so a failed initialisation is not retried and later create
// calls fail as well.
bool library_ready() {
  // Initialised once, before any handle, as libcurl asks.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::optional<std::string> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// What one exchange collects from libcurl's callbacks.
struct ExchangeState {
  CURL* curl = nullptr;
  HttpResponseSink* sink = nullptr;
  HttpResponseHead head;
  bool head_delivered = false;
  bool stopped_by_sink = false;
};

// libcurl calls this once per header line; returning anything but the line's size makes it abort
// the transfer, which is how a refusal by the sink takes effect.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<ExchangeState*>(user);
  const std::string_view line(data, size * count);
  if (state.head_delivered) return line.size();  // trailers are not used
  if (line.rfind("HTTP/", 0) == 0) {
    state.head.headers.clear();  // a new (possibly interim) response begins
    return line.size();
  }
  if (trim(line).empty()) {
    long code = 0;
    curl_easy_getinfo(state.curl, CURLINFO_RESPONSE_CODE, &code);
    // The next status line clears what an interim response brought: after a 103 and then a 200,
    // the sink sees one head with only the 200's headers.
    if (code < 200) return line.size();  // an interim 1xx response
    state.head.status = static_cast<std::uint16_t>(std::clamp<long>(code, 0, 65535));
    state.head_delivered = true;
    if (!state.sink->on_head(state.head)) {
      state.stopped_by_sink = true;
      return 0;
    }
    return line.size();
  }
  const auto colon = line.find(':');
  // Only the first colon separates, so "host: a:80" gives the value "a:80"; a line without a colon
  // is dropped.
  if (colon != std::string_view::npos) {
    state.head.headers.push_back({lower_ascii(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return line.size();
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<ExchangeState*>(user);
  const std::string_view piece(data, size * count);
  if (!state.head_delivered) return piece.size();
  if (!state.sink->on_body(piece)) {
    state.stopped_by_sink = true;
    return 0;
  }
  return piece.size();
}

}  // namespace

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  const std::string wanted = lower_ascii(name);
  for (const auto& h : headers) {
    if (lower_ascii(h.name) == wanted) return h.value;
  }
  return std::nullopt;
}

HttpsClientSettings HttpsClientSettings::fixed() {
  HttpsClientSettings settings;
  settings.user_agent = "VQX-Agent/" + std::string(build::kAgentVersion);
  return settings;
}

HttpsClientSettings HttpsClientSettings::package_download() {
  HttpsClientSettings settings = fixed();
  settings.request_timeout = std::chrono::milliseconds(0);
  settings.low_speed_limit = 1024;
  settings.low_speed_time = std::chrono::seconds(30);
  return settings;
}

// The certificate paths are read once at creation and kept here, because each reset of the handle
// drops the options made from them.
struct HttpsTransport::Handle {
  std::unique_ptr<CURL, EasyDeleter> curl;
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_directory;
};

namespace {

// The fixed client settings; applied afresh before every exchange.
CURLcode apply_settings(CURL* curl, const HttpsClientSettings& settings, const std::optional<std::string>& ca_file,
                        const std::optional<std::string>& ca_directory) {
  // curl_easy_setopt is variadic and reads these numbers as long, so each numeric value must
  // already have that type; a plain int could be misread where the sizes differ.
  const auto set = [&](CURLoption option, auto value) { return curl_easy_setopt(curl, option, value); };
  CURLcode rc = CURLE_OK;
  // Keeps the first error; later options are still set but cannot hide it.
  const auto step = [&](CURLcode code) {
    if (rc == CURLE_OK) rc = code;
  };
  step(set(CURLOPT_PROTOCOLS_STR, "https"));
  step(set(CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  step(set(CURLOPT_FOLLOWLOCATION, 0L));
  step(set(CURLOPT_MAXREDIRS, 0L));
  step(set(CURLOPT_SSL_VERIFYPEER, 1L));
  step(set(CURLOPT_SSL_VERIFYHOST, 2L));
  // Keeps libcurl from using signals for timeouts, which can break a program with several threads.
  step(set(CURLOPT_NOSIGNAL, 1L));
  step(set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count())));
  step(set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.request_timeout.count())));
  step(set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(settings.low_speed_limit)));
  step(set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.low_speed_time.count())));
  step(set(CURLOPT_USERAGENT, settings.user_agent.c_str()));
  if (ca_file) step(set(CURLOPT_CAINFO, ca_file->c_str()));
  if (ca_directory) step(set(CURLOPT_CAPATH, ca_directory->c_str()));
  return rc;
}

}  // namespace

HttpsTransport::HttpsTransport(HttpsClientSettings settings, std::unique_ptr<Handle> handle)
    : settings_(std::move(settings)), handle_(std::move(handle)) {}

// Defined here because Handle is complete only in this source, and unique_ptr needs the full type
// to delete it.
HttpsTransport::~HttpsTransport() = default;

Result<std::unique_ptr<HttpsTransport>> HttpsTransport::create(HttpsClientSettings settings) {
  if (!library_ready()) return AgentError::network("libcurl could not be initialised");
  auto handle = std::make_unique<Handle>();
  handle->curl.reset(curl_easy_init());
  if (!handle->curl) return AgentError::network("libcurl could not create a handle");
  handle->ca_file = environment_path("SSL_CERT_FILE");
  handle->ca_directory = environment_path("SSL_CERT_DIR");
  // A trial run: an option this libcurl does not support fails creation rather than the first
  // exchange, which applies the same settings again after its reset.
  const CURLcode rc = apply_settings(handle->curl.get(), settings, handle->ca_file, handle->ca_directory);
  if (rc != CURLE_OK) return AgentError::network(curl_easy_strerror(rc));
  return std::unique_ptr<HttpsTransport>(new HttpsTransport(std::move(settings), std::move(handle)));
}

namespace {

// One exchange set up on an easy handle: what its callbacks fill in and what
// the handle points into, which must outlive the transfer.
struct PreparedExchange {
  ExchangeState state;
  Slist headers;
  char error_text[CURL_ERROR_SIZE] = {};
};

// Reset keeps the connection cache; every per-request option is set anew.
CURLcode prepare_exchange(CURL* curl, const HttpsClientSettings& settings, const std::optional<std::string>& ca_file,
                          const std::optional<std::string>& ca_directory, const HttpRequest& request,
                          HttpResponseSink& sink, PreparedExchange& prepared) {
  curl_easy_reset(curl);
  prepared.state = ExchangeState{curl, &sink, {}, false, false};
  const auto add_header = [&](const std::string& line) {
    // curl_slist_append returns the list's head, or null with the old list intact. Once the list
    // has an entry, that head is the pointer already owned, so ownership is released first; reset
    // alone would free the list just extended.
    curl_slist* next = curl_slist_append(prepared.headers.get(), line.c_str());
    if (next != nullptr) {
      (void)prepared.headers.release();
      prepared.headers.reset(next);
    }
    return next != nullptr;
  };
  bool headers_ok = true;
  for (const auto& h : request.headers) headers_ok = add_header(h.name + ": " + h.value) && headers_ok;
  // Never wait for a 100-continue that a service need not send.
  headers_ok = add_header("Expect:") && headers_ok;

  CURLcode rc = apply_settings(curl, settings, ca_file, ca_directory);
  const auto step = [&](CURLcode code) {
    if (rc == CURLE_OK) rc = code;
  };
  step(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, prepared.error_text));
  step(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()));
  step(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, prepared.headers.get()));
  step(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line));
  step(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &prepared.state));
  step(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body_piece));
  step(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &prepared.state));
  if (request.method == "GET") {
    step(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
  } else {
    // POSTFIELDS keeps only a pointer, so request.body must stay unchanged until the transfer
    // ends; the explicit size lets it hold zero bytes. For PUT the same POST setup is used and
    // CUSTOMREQUEST replaces just the method word.
    step(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
    step(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data()));
    if (request.method != "POST") step(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }
  if (rc == CURLE_OK && !headers_ok) rc = CURLE_OUT_OF_MEMORY;
  return rc;
}

// Leaves no pointer into a finished exchange behind in the reused handle.
void release_exchange(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
}

std::optional<TransportFailure> failure_of(CURLcode rc, const PreparedExchange& prepared) {
  // When a sink returns false libcurl reports a write error, yet the exchange ended as asked, so
  // it is no failure.
  if (rc == CURLE_OK || prepared.state.stopped_by_sink) return std::nullopt;
  TransportFailure failure;
  // A connection attempt that runs out of time also ends as CURLE_OPERATION_TIMEDOUT, so it sets
  // timed_out and not connect_failed.
  failure.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  failure.connect_failed = rc == CURLE_COULDNT_CONNECT;
  failure.description = curl_easy_strerror(rc);
  if (prepared.error_text[0] != '\0') failure.causes.emplace_back(prepared.error_text);
  return failure;
}

}  // namespace

std::optional<TransportFailure> HttpsTransport::exchange(const HttpRequest& request, HttpResponseSink& sink) {
  // Held through the whole transfer, callbacks included, so a sink must not start another exchange
  // on the same transport.
  const std::lock_guard lock(mutex_);
  CURL* curl = handle_->curl.get();
  PreparedExchange prepared;
  CURLcode rc = prepare_exchange(curl, settings_, handle_->ca_file, handle_->ca_directory, request, sink, prepared);
  if (rc == CURLE_OK) rc = curl_easy_perform(curl);
  // Needed after a failure too: prepared dies with this call while the handle lives on.
  release_exchange(curl);
  return failure_of(rc, prepared);
}

}  // namespace vqx
