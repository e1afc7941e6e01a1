// Reading one strict settings document from standard input: the input is read
// once up to one byte past its limit, refused when larger, then decoded. The
// input buffer is wiped on every path.
#pragma once

#include <cstddef>
#include <string_view>

#include "error/result.h"
#include "os/input.h"
#include "text/json_value.h"

namespace vqx::cli {

struct DocumentInputMessages {
  std::string_view too_large;  // InvalidInput
  std::string_view malformed;  // Encoding
};

template <typename Record>
Result<Record> read_document_input(int fd, std::size_t limit, const DocumentInputMessages& messages) {
  VQX_TRY(SecretBytes input, read_bounded(fd, limit + 1));
  if (input.size() > limit) return AgentError::invalid_input(messages.too_large);
  const auto document = parse_json(input.view());
  auto record = document ? Record::from_json(*document) : std::nullopt;
  if (!record) return AgentError::encoding(messages.malformed);
  return std::move(*record);
}

}  // namespace vqx::cli
