/*
 * Turns the engine's status values into the words, tones, symbols and fractions the application
 * shows. A missing status or field is ordinary input here and gets wording of its own. The version
 * functions build on one another: update_is_actually_available() decides first,
 * version_status_label() words the remaining cases, and the tone and symbol are picked by
 * comparing that label's text. connection_rows() puts the detail rows together with the help of
 * date_label() and backup_duration_detail().
 */
#include "app/presentation.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>

namespace vqx::app {
namespace {

QString number(std::uint64_t value) { return QString::number(value); }

// Parses an RFC 3339 date-time that names its zone; a fraction of a second
// of any length is accepted (milliseconds are kept).
std::optional<QDateTime> parse_time(const QString& text) {
  // Static, so the pattern is compiled once. A time without a zone does not match, because it
  // could not be converted to local time reliably.
  static const QRegularExpression form(QStringLiteral(
      R"(^(\d{4}-\d{2}-\d{2})[Tt](\d{2}:\d{2}:\d{2})(?:\.(\d+))?([Zz]|[+-]\d{2}:\d{2})$)"));
  const auto match = form.match(text);
  if (!match.hasMatch()) return std::nullopt;
  // Pads, then cuts to exactly three digits: "5" becomes "500", "123456" becomes "123", and no
  // fraction gives "000".
  const QString fraction = (match.captured(3) + QStringLiteral("000")).left(3);
  QString zone = match.captured(4).toUpper();
  // Rebuilt in one fixed shape, with a capital T and Z and three decimals, whatever variant came
  // in.
  const QString normal = match.captured(1) + u'T' + match.captured(2) + u'.' + fraction + zone;
  const QDateTime parsed = QDateTime::fromString(normal, Qt::ISODateWithMs);
  // The pattern checks only the digits' layout; a date such as February 30 gets this far and is
  // refused here.
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

// The locale's long date with the month abbreviated and without a weekday,
// such as "Dec 14, 2026" in English (United States).
QString abbreviated_date_format(const QLocale& locale) {
  QString format = locale.dateFormat(QLocale::LongFormat);
  // Removes the weekday with its comma but leaves the single d of the day: "dddd, MMMM d, yyyy"
  // becomes "MMMM d, yyyy", and the next step makes it "MMM d, yyyy".
  format.replace(QRegularExpression(QStringLiteral("d{4},?\\s*")), QString());
  format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  return format.trimmed();
}

// The locale's short time with seconds.
QString time_with_seconds_format(const QLocale& locale) {
  QString format = locale.timeFormat(QLocale::ShortFormat);
  // "h:mm AP" becomes "h:mm:ss AP". The test keeps a format that already has seconds from getting
  // them twice.
  if (!format.contains(QStringLiteral("ss"))) format.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
  return format;
}

bool one_of(const QString& phase, std::initializer_list<const char*> phases) {
  return std::any_of(phases.begin(), phases.end(), [&](const char* p) { return phase == QLatin1String(p); });
}

}  // namespace

QString interval_label(std::int64_t minutes) {
  if (minutes < 60) return QString::number(minutes) + QStringLiteral(" minutes");
  // Tested apart from the range below to get the singular; 120 goes on to give "2 hours".
  if (minutes == 60) return QStringLiteral("1 hour");
  if (minutes < 1440) return QString::number(minutes / 60) + QStringLiteral(" hours");
  return QStringLiteral("1 day");
}

QString backup_duration_label(std::optional<std::uint64_t> seconds) {
  if (!seconds) return QStringLiteral("Duration not available");
  const std::uint64_t s = *seconds;
  // Each remainder strips the larger units first: 90061 seconds split into 1 day, 1 hour, 1 minute
  // and 1 second.
  const std::uint64_t days = s / 86400, hours = (s % 86400) / 3600, minutes = (s % 3600) / 60, rest = s % 60;
  QStringList parts;
  const bool with_days = s >= 86400;
  if (with_days) parts << number(days) + (days == 1 ? QStringLiteral(" day") : QStringLiteral(" days"));
  // Once a larger unit is shown, the smaller ones follow even when zero, so 86405 reads "1 day 0
  // hr 0 min 5 sec" while 59 reads just "59 sec".
  const bool with_hours = with_days || s % 86400 >= 3600;
  if (with_hours) parts << number(hours) + QStringLiteral(" hr");
  if (with_hours || s % 3600 >= 60) parts << number(minutes) + QStringLiteral(" min");
  parts << number(rest) + QStringLiteral(" sec");
  return parts.join(u' ');
}

QString date_label(const std::optional<QString>& time, const QLocale& locale) {
  // An absent time and one that cannot be parsed end in the same "Not yet".
  const auto parsed = time ? parse_time(*time) : std::nullopt;
  if (!parsed) return QStringLiteral("Not yet");
  // Date and time are both taken from this one converted value, so they agree even when the zone
  // shift crosses midnight.
  const QDateTime local = parsed->toLocalTime();
  return locale.toString(local.date(), abbreviated_date_format(locale)) + u' ' +
         locale.toString(local.time(), locale.timeFormat(QLocale::ShortFormat));
}

QString compact_date(const QString& time, const QLocale& locale) {
  const auto parsed = parse_time(time);
  if (!parsed) return QStringLiteral("recently");
  // Gives the time of day only, without a date.
  return locale.toString(parsed->toLocalTime().time(), time_with_seconds_format(locale));
}

bool update_is_actually_available(const std::optional<AgentUIStatus>& status) {
  if (!status || !status->runtime.agent_update_available) return false;
  const auto& latest = status->runtime.latest_agent_version;
  // The engine's flag alone is not enough: if the latest version equals the installed one, there
  // is nothing to offer. When no version is named, the flag stands.
  return !latest || *latest != status->agent_version;
}

QString version_status_label(const std::optional<AgentUIStatus>& status) {
  if (!status) return QStringLiteral("Checking latest…");
  const auto& runtime = status->runtime;
  // Comes before the reachability test, so an update already known is still announced while the
  // service cannot be reached.
  if (update_is_actually_available(status)) {
    return QStringLiteral("Update available: ") + runtime.latest_agent_version.value_or(QStringLiteral("new release"));
  }
  if (!runtime.service_reachable) return QStringLiteral("Could not verify latest");
  if (runtime.latest_agent_version && *runtime.latest_agent_version == status->agent_version) {
    return QStringLiteral("Latest version");
  }
  // Reached when the service answers but names no version, or names a different one without
  // flagging an update.
  return QStringLiteral("Checking latest…");
}

Tone version_status_tone(const std::optional<AgentUIStatus>& status) {
  if (update_is_actually_available(status)) return Tone::Blue;
  const QString label = version_status_label(status);
  // Matches the exact text from version_status_label(). Rewording a label there without changing
  // it here and in version_status_symbol() would silently give the neutral tone and the clock.
  if (label == QStringLiteral("Latest version")) return Tone::Green;
  if (label == QStringLiteral("Could not verify latest")) return Tone::Orange;
  return Tone::Secondary;
}

const char* version_status_symbol(const std::optional<AgentUIStatus>& status) {
  // Tests the same cases in the same order as version_status_tone(), so symbol and colour agree.
  if (update_is_actually_available(status)) return "arrow.down.circle.fill";
  const QString label = version_status_label(status);
  if (label == QStringLiteral("Latest version")) return "checkmark.circle.fill";
  if (label == QStringLiteral("Could not verify latest")) return "exclamationmark.triangle.fill";
  return "clock.fill";
}

Tone state_tone(const RuntimeStatus* runtime) {
  if (runtime == nullptr) return Tone::Red;
  const QString& state = runtime->state;
  // Setup counts as a normal step only while the service is reachable; otherwise it falls through
  // to red, as does any state not listed here.
  if (state == QStringLiteral("setup-required") && runtime->service_reachable) return Tone::Blue;
  if (state == QStringLiteral("connected")) return Tone::Green;
  if (state == QStringLiteral("backing-up")) return Tone::Blue;
  if (state == QStringLiteral("waiting-for-target") || state == QStringLiteral("paused")) return Tone::Orange;
  return Tone::Red;
}

QString state_title(const RuntimeStatus* runtime) {
  if (runtime == nullptr) return QStringLiteral("Checking status");
  // "waiting-for-target" becomes "Waiting For Target". States unknown to state_tone() still get a
  // readable title this way.
  QStringList words = runtime->state.split(u'-');
  for (auto& word : words) {
    if (!word.isEmpty()) word = word.left(1).toUpper() + word.mid(1).toLower();
  }
  return words.join(u' ');
}

QString state_message(const RuntimeStatus* runtime) {
  return runtime == nullptr ? QStringLiteral("Reading the local VQX Agent state…") : runtime->message;
}

// Both tests are needed, because progress can also describe a run that has ended, as
// backup_duration_detail() shows.
bool shows_progress(const RuntimeStatus& runtime) { return runtime.active && runtime.backup_progress.has_value(); }

ProgressIndicator progress_indicator(const BackupProgressStatus& p) {
  // These phases are measured in objects, the scanning ones below in bytes. A total of zero skips
  // the division and leaves the progress without a fraction.
  if (p.total_objects != 0 && one_of(p.phase, {"uploading", "waiting-for-receipts", "committing", "verifying"})) {
    // Written without the sum, which could wrap.
    const bool full = p.objects_uploaded >= p.total_objects || p.objects_reused >= p.total_objects - p.objects_uploaded;
    // With 10 objects in total, 4 uploaded and 3 reused give 7, so 0.7. With 4 uploaded and 8
    // reused, full is true and the result is held at 1.0. The subtraction above runs only when
    // fewer objects are uploaded than the total, so it cannot go below zero.
    const auto done = full ? p.total_objects : p.objects_uploaded + p.objects_reused;
    return {true, static_cast<double>(done) / static_cast<double>(p.total_objects)};
  }
  if (p.total_bytes != 0 && one_of(p.phase, {"scanning", "chunking", "finalizing"})) {
    // Capped at 1.0 in case more bytes were scanned than the total announced.
    return {true, std::min(static_cast<double>(p.bytes_scanned) / static_cast<double>(p.total_bytes), 1.0)};
  }
  // No fraction can be given: the phase has no measure here, such as "querying", or its total is
  // still zero.
  return {false, 0};
}

QString progress_description(const BackupProgressStatus& p) {
  QString prefix;
  // The folder position appears only when there are several: the second of three gives "Folder 2/3
  // · ", a single one gives no prefix.
  if (p.source_count >= 2) {
    prefix = QStringLiteral("Folder ") + QString::number(p.source_index) + u'/' + QString::number(p.source_count) +
             QStringLiteral(" · ");
  }
  const QString& phase = p.phase;
  if (phase == QStringLiteral("preflight")) return prefix + QStringLiteral("Checking ") + number(p.files_scanned) + QStringLiteral(" files");
  if (phase == QStringLiteral("resuming")) {
    return prefix + QStringLiteral("Validating ") + number(p.objects_prepared) + QStringLiteral(" prepared objects");
  }
  if (one_of(phase, {"scanning", "chunking", "finalizing"})) {
    return prefix + number(p.files_scanned) + u'/' + number(p.total_files) + QStringLiteral(" files · ") +
           number(p.objects_prepared) + QStringLiteral(" objects ready");
  }
  if (phase == QStringLiteral("querying")) return prefix + QStringLiteral("Checking target inventory");
  if (phase == QStringLiteral("uploading")) {
    return prefix + number(p.objects_uploaded) + u'/' + number(p.total_objects) + QStringLiteral(" uploaded · ") +
           number(p.objects_reused) + QStringLiteral(" reused");
  }
  if (phase == QStringLiteral("waiting-for-receipts")) return prefix + QStringLiteral("Waiting for durable receipts");
  if (phase == QStringLiteral("committing")) return prefix + QStringLiteral("Committing recovery point");
  if (phase == QStringLiteral("verifying")) return prefix + QStringLiteral("Verifying recovery point");
  // Any phase not named above still gets a line, with the folder prefix if there is one.
  return prefix + QStringLiteral("Backup active");
}

std::pair<QString, QString> backup_duration_detail(const std::optional<AgentUIStatus>& status) {
  if (!status || !status->runtime.backup_progress) {
    return {QStringLiteral("Last backup duration"), QStringLiteral("Duration not available")};
  }
  const auto& progress = *status->runtime.backup_progress;
  const QString value = backup_duration_label(progress.elapsed_seconds);
  // Only the title depends on how the run ended; the value is the same elapsed time in every
  // branch.
  if (progress.phase == QStringLiteral("completed")) return {QStringLiteral("Last backup duration"), value};
  if (progress.phase == QStringLiteral("failed")) return {QStringLiteral("Last attempt duration"), value};
  if (progress.phase == QStringLiteral("cancelled")) return {QStringLiteral("Cancelled attempt duration"), value};
  // For a phase that is not one of the three endings, the active flag decides whether the time is
  // worded as still running.
  return {status->runtime.active ? QStringLiteral("Current backup elapsed") : QStringLiteral("Last backup duration"),
          value};
}

std::vector<std::pair<QString, QString>> connection_rows(const std::optional<AgentUIStatus>& status,
                                                         const QLocale& locale) {
  // Null when there is no status, so each row below supplies its own default. The pointer refers
  // into the caller's status and is used only during this call.
  const RuntimeStatus* runtime = status ? &status->runtime : nullptr;
  // Stays as it is for a compatibility value that neither branch recognises.
  QString compatibility = QStringLiteral("Not checked yet");
  if (runtime && runtime->compatibility == QStringLiteral("compatible")) {
    compatibility = QStringLiteral("Compatible with signed service policy");
  } else if (runtime && runtime->compatibility == QStringLiteral("legacy-v1")) {
    compatibility = QStringLiteral("Compatible legacy v1 protocol");
  }
  QString result = QStringLiteral("Not yet");
  if (runtime && runtime->last_backup_at) {
    // recovery_ready has three cases: absent, true and false. Its absence must be tested before it
    // is dereferenced, and it is looked at only once a backup time exists.
    if (!runtime->recovery_ready) {
      result = QStringLiteral("Completed; verification type unavailable");
    } else {
      result = *runtime->recovery_ready ? QStringLiteral("Recovery Ready") : QStringLiteral("Successful empty backup");
    }
  }
  const auto duration = backup_duration_detail(status);
  // Nine rows, as many as row_labels_ and row_values_ in AgentWindow have places, so the two
  // counts should change together. The duration row brings its own title, which varies with the
  // last run, so rows cannot be recognised by fixed titles alone.
  return {
      {QStringLiteral("Agent version"), status ? status->agent_version : QStringLiteral("Checking…")},
      {QStringLiteral("Service version"),
       runtime ? runtime->service_version.value_or(QStringLiteral("Legacy v1 service")) : QStringLiteral("Legacy v1 service")},
      {QStringLiteral("Compatibility"), compatibility},
      {QStringLiteral("Latest compatible agent"),
       runtime ? runtime->latest_agent_version.value_or(QStringLiteral("Not advertised by legacy service"))
               : QStringLiteral("Not advertised by legacy service")},
      {QStringLiteral("Online compatible targets"),
       runtime ? QString::number(runtime->authorized_targets) : QStringLiteral("0")},
      {QStringLiteral("Last contact"), date_label(runtime ? runtime->last_contact_at : std::nullopt, locale)},
      {QStringLiteral("Last successful backup"), date_label(runtime ? runtime->last_backup_at : std::nullopt, locale)},
      duration,
      {QStringLiteral("Latest backup result"), result},
  };
}

}  // namespace vqx::app
