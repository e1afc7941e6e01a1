// UrlParts: the parts of an absolute URL as the HTTPS client will read them,
// so that a rule about a URL is checked on what is actually fetched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vqx {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as written
  bool has_user = false;
  bool has_password = false;
  bool has_options = false;
  bool has_query = false;
  bool has_fragment = false;
  std::string path;  // "/" when the URL has none
};

// The parts of `text`, or nothing when it is not an absolute URL with a host.
// A "?" or "#" marker counts as a query or fragment even when empty, and a
// NUL anywhere makes the text no URL.
std::optional<UrlParts> parse_absolute_url(std::string_view text);

}  // namespace vqx
