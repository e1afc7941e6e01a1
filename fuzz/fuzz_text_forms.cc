// The small text forms read from outside: the strict JSON reader (also on
// secret input), base64url, hexadecimal, RFC 3339 times, content ids, HTTPS
// origins, versions, and the invitation's white-space rules.
#include <cstdint>

#include "client/https_origin.h"
#include "client/invitation.h"
#include "fuzz_support.h"
#include "os/utc_time.h"
#include "protocol/version.h"
#include "remote_objects/content_id.h"
#include "text/base64url.h"
#include "text/hex.h"
#include "text/json_value.h"
#include "text/secret_json.h"
#include "text/utf8.h"

// Feeds one input to one text reader, chosen by the first byte modulo 8. Most cases only look for
// crashes and drop the result; base64url, times and trimming also check a property of what was
// accepted.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqx;
  const auto [selector, text] = fuzz::select(data, size);
  switch (selector % 8) {
    case 0: (void)parse_json(text); break;
    case 1: (void)parse_secret_json(fuzz::bytes_of(text)); break;
    case 2: {
      const auto decoded = base64url_decode(text);
      // Each value may have only one accepted spelling. "AA" decodes to a single zero byte; if
      // "AB" were accepted with its spare bits ignored, it would encode back as "AA" and abort
      // here.
      if (decoded) fuzz::require(base64url_encode(std::span<const std::uint8_t>(*decoded)) == text);
      break;
    }
    case 3: {
      // The division rounds down, so three digits get a one-byte buffer.
      std::vector<std::uint8_t> out(text.size() / 2);
      (void)hex_decode_into(text, out);
      break;
    }
    case 4: {
      const auto time = parse_rfc3339(text);
      // Only readability is required, not equal text, since one instant has several spellings.
      if (time) fuzz::require(parse_rfc3339(format_rfc3339(*time)).has_value());
      break;
    }
    case 5: {
      (void)ContentId::parse(text);
      (void)is_content_id(text);
      (void)valid_https_origin(text);
      break;
    }
    case 6: {
      (void)version_core(text);
      (void)version_is_newer(text, "0.4.12-beta.1");
      break;
    }
    default:
      if (is_valid_utf8(text)) {
        const std::string_view trimmed = trim_unicode_white_space(text);
        fuzz::require(trimmed.size() <= text.size());
        (void)invitation_text_acceptable(trimmed);
      }
      break;
  }
  return 0;
}
