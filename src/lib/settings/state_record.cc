/*
 * Reads and writes the text of the local state records and provides their timestamp checks. The
 * templates in the header call these two functions and do the parsing and validation around them.
 */
#include "settings/state_record.h"

#include "os/private_file.h"
#include "os/utc_time.h"

namespace vqx {

Result<std::optional<std::string>> read_state_document(const std::filesystem::path& path, std::size_t limit) {
  // Missing files, dangling links and unreadable parents all mean "absent".
  if (!status_readable(path)) return std::optional<std::string>();
  // Once the status can be read, a failure here is returned as an error and not taken for an
  // absent file, so defaults do not hide it.
  VQX_TRY(std::string text, read_private_file(path, limit,
                                              {.unsafe = "VQX Agent local settings permissions are unsafe",
                                               .too_large = "VQX Agent local settings are too large"}));
  return std::optional<std::string>(std::move(text));
}

Result<void> write_state_document(const std::filesystem::path& path, std::string_view document) {
  return save_document_atomic(path, document,
                              {.stem = "settings",
                               .invalid_path_message = "VQX Agent local settings path is invalid",
                               .remove_stale_temporary = true});
}

bool valid_rfc3339(std::string_view text) { return parse_rfc3339(text).has_value(); }

// Absent passes, but a present empty string goes to the parser like other text.
bool valid_optional_rfc3339(const std::optional<std::string>& text) { return !text || valid_rfc3339(*text); }

}  // namespace vqx
