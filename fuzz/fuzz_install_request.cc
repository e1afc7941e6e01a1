// The privileged updater's exchange: any bytes a requester may put on its
// socket, up to the request limit, through the request decoder, which never
// passes on a path holding a control character; and its
// answer, whose failure reason may carry text from outside (a release
// lookup's message), which must stay within its bound and, being valid UTF-8,
// remain a JSON document the engine can read.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "text/json_value.h"
#include "text/utf8.h"
#include "updater/update_exchange.h"

namespace {

void answer(std::string_view reason) {
  using namespace vqx;
  const std::string bounded = updater::bounded_failure_reason(reason);
  fuzz::require(bounded == reason || bounded.ends_with("..."));
  fuzz::require(bounded.size() <= reason.size() + 3);
  if (!is_valid_utf8(reason)) return;
  fuzz::require(is_valid_utf8(bounded) && decode_utf8_lossy(bounded).size() <= 240);
  for (const bool installed : {false, true}) {
    const updater::InstallResponse response{installed, std::string(reason), std::string(reason)};
    fuzz::require(parse_json(updater::encode_install_response(response)).has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqx;
  const auto [selector, text] = fuzz::select(data, size);
  if (selector % 2 == 0) {
    if (text.size() > updater::kRequestLimit) return 0;
    // A path the request hands on never holds a control character (a NUL
    // would cut the text the system calls see short of what the rules saw).
    const auto path = updater::parse_install_request(text);
    fuzz::require(!path.has_value() || !updater::has_control_character(*path));
  } else {
    answer(text);
  }
  return 0;
}
