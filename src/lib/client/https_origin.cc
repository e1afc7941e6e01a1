#include "client/https_origin.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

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

bool valid_https_origin(std::string_view text) {
  // A query or fragment marker, even an empty one, is never part of an origin.
  if (text.find_first_of("?#") != std::string_view::npos) return false;
  if (text.find('\0') != std::string_view::npos) return false;
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return false;
  const std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return false;

  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  const auto host = url_part(url.get(), CURLUPART_HOST);
  const auto path = url_part(url.get(), CURLUPART_PATH);
  return scheme == "https" && host && !host->empty() && !url_part(url.get(), CURLUPART_USER) &&
         !url_part(url.get(), CURLUPART_PASSWORD) && !url_part(url.get(), CURLUPART_OPTIONS) &&
         !url_part(url.get(), CURLUPART_QUERY) && !url_part(url.get(), CURLUPART_FRAGMENT) &&
         (!path || path->empty() || *path == "/");
}

}  // namespace vqx
