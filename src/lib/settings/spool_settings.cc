/*
 * Validates and stores the spool ceiling through the shared state record path, giving the default
 * ceiling when there is no file.
 */
#include "settings/spool_settings.h"

#include "records/settings_fields.h"
#include "settings/state_record.h"

namespace vqx {

Result<void> SpoolSettings::validate() const {
  // The upper bound also protects ceiling_bytes: 2^40 MiB times 2^20 is 2^60, which fits in 64
  // bits, so the product cannot overflow for a valid record.
  const bool valid = schema == kSpoolSettingsSchema && ceiling_mib >= kLeastSpoolCeilingMiB &&
                     ceiling_mib <= (std::uint64_t{1} << 40);
  if (!valid) return AgentError::invalid_input("VQX spool settings are invalid");
  return ok();
}

std::optional<SpoolSettings> SpoolSettings::from_json(const JsonValue& document) {
  return records::decode_strict<SpoolSettings>(document, records::spool_settings_fields<SpoolSettings>());
}

std::string SpoolSettings::to_json() const {
  return records::encode(*this, records::spool_settings_fields<SpoolSettings>(), records::kStateFileForm);
}

Result<SpoolSettings> load_spool_settings(const std::filesystem::path& path) {
  // The limit applies to the settings file, not to the spool.
  return load_state_record_or_default<SpoolSettings>(path, kSpoolSettingsLimit);
}

Result<void> save_spool_settings(const std::filesystem::path& path, const SpoolSettings& settings) {
  return save_state_record(path, settings);
}

}  // namespace vqx
