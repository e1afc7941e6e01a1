// The updater's side of the socket exchange with an engine: one bounded JSON
// request that ends when the engine shuts down its writing side, and one
// compact JSON response with no line end.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"

namespace vqx::updater {

inline constexpr std::size_t kRequestLimit = 8192;
inline constexpr std::chrono::seconds kRequestReadLimit{10};

// The requested package path, or a Message error carrying the rejection text.
// The whole request must arrive within `read_limit` of the call.
Result<std::string> read_install_request(int connection, std::chrono::milliseconds read_limit);

// The package path of a complete request text (parse and member checks only).
// A path holding a control character (a NUL among them, which would end the
// text the system calls see before the text the rules saw) is refused as
// "Updater package path is invalid.".
Result<std::string> parse_install_request(std::string_view text);

// True when the text holds a byte below 0x20 or DEL.
bool has_control_character(std::string_view text);

struct InstallResponse {
  bool installed = false;
  std::optional<std::string> verified_version;  // when installed
  std::optional<std::string> failure_reason;    // when rejected
};

// The response's exact bytes; a reason longer than 240 characters is cut to
// 237 and "...".
std::string encode_install_response(const InstallResponse& response);

// Writes the response; the error, if any, is for the caller to ignore.
Result<void> write_response(int connection, const InstallResponse& response);

// The reason cut to what the response carries.
std::string bounded_failure_reason(std::string_view reason);

}  // namespace vqx::updater
