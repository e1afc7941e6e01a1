#include "text/url_parts.h"

#include <curl/curl.h>

#include <memory>

namespace vqx {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// The part's text, or nullopt when the URL has no such part.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlStringDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

std::optional<UrlParts> parse_absolute_url(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  const std::string owned(text);
  // Without a default scheme, a text with no scheme is not an absolute URL.
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;

  UrlParts parts;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  parts.scheme = std::move(*scheme);
  parts.host = std::move(*host);
  parts.has_user = url_part(url.get(), CURLUPART_USER).has_value();
  parts.has_password = url_part(url.get(), CURLUPART_PASSWORD).has_value();
  parts.has_options = url_part(url.get(), CURLUPART_OPTIONS).has_value();
  // libcurl drops an empty "?" or "#"; the markers themselves still count.
  const auto query_marker = text.find('?');
  const auto fragment_marker = text.find('#');
  parts.has_query = url_part(url.get(), CURLUPART_QUERY).has_value() ||
                    (query_marker != std::string_view::npos && query_marker < fragment_marker);
  parts.has_fragment = url_part(url.get(), CURLUPART_FRAGMENT).has_value() || fragment_marker != std::string_view::npos;
  parts.path = url_part(url.get(), CURLUPART_PATH).value_or("/");
  return parts;
}

}  // namespace vqx
