// Strict decoding of one JSON record from fuzzed text. A record that decodes
// must also survive being written and read again: a state file or message we
// accept and write back must never become one we cannot read.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "text/json_value.h"

namespace vqx::fuzz {

template <typename Record>
void decode_record(std::string_view text) {
  const auto document = parse_json(text);
  if (!document) return;
  const auto record = Record::from_json(*document);
  if (!record) return;
  if constexpr (requires { { record->to_json() } -> std::convertible_to<std::string>; }) {
    const auto written = parse_json(record->to_json());
    require(written.has_value());
    require(Record::from_json(*written).has_value());
  }
}

}  // namespace vqx::fuzz
