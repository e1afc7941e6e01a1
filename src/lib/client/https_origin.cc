/*
 * Accepts a service origin only if its parsed URL is plain https with nothing beyond the root
 * path.
 */
#include "client/https_origin.h"

#include "text/url_parts.h"

namespace vqx {

bool valid_https_origin(std::string_view text) {
  const auto parts = parse_absolute_url(text);
  return parts && parts->scheme == "https" && !parts->has_user && !parts->has_password && !parts->has_options &&
         !parts->has_query && !parts->has_fragment && parts->path == "/";
}

}  // namespace vqx
