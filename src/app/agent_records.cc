/*
 * Converts between the engine's JSON documents and the application's records. Decoders read
 * through Members, which carries on after a bad member and remembers the failure in one flag, so
 * they read everything first and test ok() once before returning. A nested object has a Members of
 * its own, so its failure reaches the parent only as an empty optional that the parent must test.
 * Encoding writes the fields out without validating them.
 */
#include "app/agent_records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>

namespace vqx::app {
namespace {

// Reads members of one JSON object; the first required member that is
// missing or of the wrong type marks the whole object as failed.
class Members {
 public:
  explicit Members(QJsonObject object) : object_(std::move(object)) {}
  bool ok() const { return ok_; }

  QString text(const char* name) {
    const auto value = object_.value(QLatin1String(name));
    // A missing member is undefined and fails this test too. The empty string returned then is
    // harmless only because the decoder discards the record when ok() is false.
    if (!value.isString()) ok_ = false;
    return value.toString();
  }
  std::optional<QString> optional_text(const char* name) {
    const auto value = object_.value(QLatin1String(name));
    // Missing and null both mean no value and are no failure; a number in this place still fails
    // the object.
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) ok_ = false;
    return value.toString();
  }
  bool boolean(const char* name) {
    const auto value = object_.value(QLatin1String(name));
    if (!value.isBool()) ok_ = false;
    return value.toBool();
  }
  std::optional<bool> optional_boolean(const char* name) {
    const auto value = object_.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isBool()) ok_ = false;
    return value.toBool();
  }
  std::int64_t integer(const char* name) {
    const auto value = object_.value(QLatin1String(name));
    // JSON has a single number type, so 240 and 240.0 are accepted here and 240.5 or "240" fail.
    if (!is_integral(value)) {
      ok_ = false;
      return 0;
    }
    return value.toInteger();
  }
  std::uint64_t counter(const char* name) {
    const auto value = object_.value(QLatin1String(name));
    // A negative number must fail here, since the conversion to unsigned would turn -1 into a huge
    // count.
    if (!is_integral(value) || value.toDouble() < 0) {
      ok_ = false;
      return 0;
    }
    // Above 2^63 a JSON number is only held as a double.
    const double d = value.toDouble();
    // The limit lies just under 2^63, about 9.223e18, so what reaches toInteger() fits a signed
    // 64-bit integer. That path keeps the exact digits, which a double can lose above 2^53.
    if (d >= 9.2e18) return static_cast<std::uint64_t>(d);
    return static_cast<std::uint64_t>(value.toInteger());
  }
  std::optional<std::uint64_t> optional_counter(const char* name) {
    const auto value = object_.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    // Reads the member again through counter(), so a value that is present meets the same rules as
    // a required one.
    return counter(name);
  }
  QStringList texts(const char* name) {
    const auto value = object_.value(QLatin1String(name));
    QStringList result;
    if (!value.isArray()) {
      ok_ = false;
      return result;
    }
    for (const auto& item : value.toArray()) {
      // One item of another type fails the whole object, so a list of folders is not silently
      // shortened.
      if (!item.isString()) ok_ = false;
      result.push_back(item.toString());
    }
    return result;
  }
  QJsonObject object(const char* name) {
    const auto value = object_.value(QLatin1String(name));
    // The empty object returned on failure makes a nested decoder with required members fail as
    // well.
    if (!value.isObject()) ok_ = false;
    return value.toObject();
  }
  // Leaves the failure flag alone, so a decoder can ask whether an optional section is there
  // before reading it.
  bool has(const char* name) const {
    const auto value = object_.value(QLatin1String(name));
    return !value.isUndefined() && !value.isNull();
  }
  // For failures found outside this reader, such as a nested object that did not decode.
  void fail() { ok_ = false; }

 private:
  static bool is_integral(const QJsonValue& value) {
    if (!value.isDouble()) return false;
    const double d = value.toDouble();
    // Infinity equals its own floor, so it needs the separate finiteness test.
    return std::isfinite(d) && std::floor(d) == d;
  }

  QJsonObject object_;
  bool ok_ = true;
};

std::optional<AgentSettingsRecord> decode_settings(const QJsonObject& object) {
  Members m(object);
  AgentSettingsRecord s;
  s.schema = m.text("schema");
  s.enabled = m.boolean("enabled");
  s.interval_minutes = m.integer("intervalMinutes");
  s.sources = m.texts("sources");
  s.exclusions = m.texts("exclusions");
  // Checked before the record is handed out, because failed members have left placeholder values
  // in it.
  if (!m.ok()) return std::nullopt;
  return s;
}

std::optional<TransferPolicyRecord> decode_policy(const QJsonObject& object) {
  Members m(object);
  TransferPolicyRecord p;
  p.schema = m.text("schema");
  p.paused = m.boolean("paused");
  p.bandwidth_limit_kib_per_second = m.integer("bandwidthLimitKibPerSecond");
  p.current_network_metered = m.boolean("currentNetworkMetered");
  p.allow_metered_network = m.boolean("allowMeteredNetwork");
  p.preferred_target_device_id = m.optional_text("preferredTargetDeviceId");
  p.retry_attempts = m.integer("retryAttempts");
  if (!m.ok()) return std::nullopt;
  return p;
}

// Totals are taken as sent, zero included, and are not compared with the counts; code that
// computes a ratio from them must handle a zero total.
std::optional<BackupProgressStatus> decode_progress(const QJsonObject& object) {
  Members m(object);
  BackupProgressStatus p;
  p.phase = m.text("phase");
  p.source_index = m.integer("sourceIndex");
  p.source_count = m.integer("sourceCount");
  p.files_scanned = m.counter("filesScanned");
  p.total_files = m.counter("totalFiles");
  p.bytes_scanned = m.counter("bytesScanned");
  p.total_bytes = m.counter("totalBytes");
  p.objects_prepared = m.counter("objectsPrepared");
  p.total_objects = m.counter("totalObjects");
  p.objects_uploaded = m.counter("objectsUploaded");
  p.objects_reused = m.counter("objectsReused");
  p.bytes_uploaded = m.counter("bytesUploaded");
  p.resumed_preparation = m.boolean("resumedPreparation");
  p.last_progress_at = m.optional_text("lastProgressAt");
  p.elapsed_seconds = m.optional_counter("elapsedSeconds");
  if (!m.ok()) return std::nullopt;
  return p;
}

std::optional<RuntimeStatus> decode_runtime(const QJsonObject& object) {
  Members m(object);
  RuntimeStatus r;
  r.state = m.text("state");
  r.message = m.text("message");
  r.enrolled = m.boolean("enrolled");
  r.repository_ready = m.boolean("repositoryReady");
  r.service_reachable = m.boolean("serviceReachable");
  r.authorized_targets = m.integer("authorizedTargets");
  r.service_version = m.optional_text("serviceVersion");
  r.latest_agent_version = m.optional_text("latestAgentVersion");
  r.agent_update_available = m.boolean("agentUpdateAvailable");
  r.compatibility = m.text("compatibility");
  r.active = m.boolean("active");
  // No progress is normal and leaves the field empty. Progress that is present but malformed fails
  // the runtime section, so it is not mistaken for no backup running.
  if (m.has("backupProgress")) {
    r.backup_progress = decode_progress(m.object("backupProgress"));
    if (!r.backup_progress) m.fail();
  }
  r.last_contact_at = m.optional_text("lastContactAt");
  r.last_backup_attempt_at = m.optional_text("lastBackupAttemptAt");
  r.last_backup_at = m.optional_text("lastBackupAt");
  // Keeps absent apart from false: the model words its backup announcement differently for each.
  r.recovery_ready = m.optional_boolean("recoveryReady");
  r.last_error = m.optional_text("lastError");
  if (!m.ok()) return std::nullopt;
  return r;
}

// Keeps the order, and turns an empty list into an empty array, so the member is still present in
// the document.
QJsonArray array_of(const QStringList& texts) {
  QJsonArray array;
  for (const auto& text : texts) array.append(text);
  return array;
}

}  // namespace

std::optional<AgentUIStatus> decode_ui_status(const QByteArray& document) {
  QJsonParseError parse_error{};
  const auto parsed = QJsonDocument::fromJson(document, &parse_error);
  // Valid JSON whose top level is an array is refused here as well.
  if (parse_error.error != QJsonParseError::NoError || !parsed.isObject()) return std::nullopt;
  Members m(parsed.object());
  AgentUIStatus status;
  status.schema = m.text("schema");
  status.agent_version = m.text("agentVersion");
  const auto settings = decode_settings(m.object("settings"));
  const auto policy = decode_policy(m.object("transferPolicy"));
  const auto runtime = decode_runtime(m.object("runtime"));
  // One bad section rejects the whole document: a retryAttempts of 2.5 fails integer(),
  // decode_policy() returns nothing, and so does this function.
  if (!m.ok() || !settings || !policy || !runtime) return std::nullopt;
  status.settings = *settings;
  status.transfer_policy = *policy;
  status.runtime = *runtime;
  return status;
}

QByteArray encode_settings(const AgentSettingsRecord& settings) {
  // The cast to qint64 picks one QJsonValue constructor; where std::int64_t is a different type,
  // the conversion would be ambiguous.
  QJsonObject object{{"schema", settings.schema},
                     {"enabled", settings.enabled},
                     {"intervalMinutes", static_cast<qint64>(settings.interval_minutes)},
                     {"sources", array_of(settings.sources)},
                     {"exclusions", array_of(settings.exclusions)}};
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray encode_transfer_policy(const TransferPolicyRecord& policy) {
  QJsonObject object{{"schema", policy.schema},
                     {"paused", policy.paused},
                     {"bandwidthLimitKibPerSecond", static_cast<qint64>(policy.bandwidth_limit_kib_per_second)},
                     {"currentNetworkMetered", policy.current_network_metered},
                     {"allowMeteredNetwork", policy.allow_metered_network},
                     {"retryAttempts", static_cast<qint64>(policy.retry_attempts)}};
  // Without a preferred target the member is left out, not written as null; optional_text() reads
  // both the same way.
  if (policy.preferred_target_device_id) object.insert("preferredTargetDeviceId", *policy.preferred_target_device_id);
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace vqx::app
