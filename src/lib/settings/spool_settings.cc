/*
 * Validates and stores the spool ceiling through the shared state record templates, which run
 * validate after decoding and before writing.
 */
#include "settings/spool_settings.h"

#include "platform/json_object_reader.h"
#include "platform/json_writer.h"
#include "settings/state_record.h"

namespace vqx {

// The upper bound also protects ceiling_bytes: 2^40 MiB times 2^20 is 2^60 bytes, which still fits
// in 64 bits.
Result<void> SpoolSettings::validate() const {
  const bool valid = schema == kSpoolSettingsSchema && ceiling_mib >= kLeastSpoolCeilingMiB &&
                     ceiling_mib <= (std::uint64_t{1} << 40);
  if (!valid) return AgentError::invalid_input("VQX spool settings are invalid");
  return ok();
}

std::optional<SpoolSettings> SpoolSettings::from_json(const JsonValue& document) {
  SpoolSettings s;
  JsonObjectReader r(document);
  r.required_string("schema", s.schema);
  r.required_unsigned("ceilingMiB", s.ceiling_mib);
  if (!r.finish()) return std::nullopt;
  return s;
}

std::string SpoolSettings::to_json() const {
  JsonWriter w(JsonWriter::Style::Pretty);
  w.begin_object().member("schema", schema).member("ceilingMiB", ceiling_mib).end_object();
  return w.take();
}

// Only an absent file gives the default ceiling. A malformed or out-of-range one is returned as an
// error.
Result<SpoolSettings> load_spool_settings(const std::filesystem::path& path) {
  return load_state_record_or_default<SpoolSettings>(path, kSpoolSettingsLimit);
}

Result<void> save_spool_settings(const std::filesystem::path& path, const SpoolSettings& settings) {
  return save_state_record(path, settings);
}

}  // namespace vqx
