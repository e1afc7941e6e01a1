// The common load and save procedure of the local state records. A record
// type provides from_json (strict decode), to_json (pretty form) and
// validate(); absent files give nothing and the caller picks the default.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kLocalSettingsMalformed = "VQX Agent local settings are malformed";

// The file's bytes, or nothing when its status (following links) cannot be read.
Result<std::optional<std::string>> read_state_document(const std::filesystem::path& path, std::size_t limit);
Result<void> write_state_document(const std::filesystem::path& path, std::string_view document);

template <typename Record>
Result<std::optional<Record>> load_state_record(const std::filesystem::path& path, std::size_t limit) {
  VQX_TRY(auto text, read_state_document(path, limit));
  if (!text) return std::optional<Record>();
  const auto document = parse_json(*text);
  std::optional<Record> record = document ? Record::from_json(*document) : std::nullopt;
  if (!record) return AgentError::encoding(kLocalSettingsMalformed);
  VQX_RETURN_IF_ERROR(record->validate());
  return record;
}

template <typename Record>
Result<Record> load_state_record_or_default(const std::filesystem::path& path, std::size_t limit) {
  VQX_TRY(auto record, load_state_record<Record>(path, limit));
  if (!record) return Record{};
  return std::move(*record);
}

template <typename Record>
Result<void> save_state_record(const std::filesystem::path& path, const Record& record) {
  VQX_RETURN_IF_ERROR(record.validate());
  return write_state_document(path, record.to_json());
}

// Small validation helpers shared by the records.
inline bool byte_length_between(std::string_view text, std::size_t low, std::size_t high) {
  return text.size() >= low && text.size() <= high;
}
bool valid_rfc3339(std::string_view text);
bool valid_optional_rfc3339(const std::optional<std::string>& text);

}  // namespace vqx
