// Presentation: how the window turns the model's status into texts, colour
// meanings and progress. Pure functions, so every rule is tested without a
// window.
#pragma once

#include <QLocale>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/agent_records.h"

namespace vqx::app {

// Colour meanings; the window picks the shades.
enum class Tone { Red, Green, Blue, Orange, Secondary };

inline constexpr std::array<std::int64_t, 5> kIntervals = {15, 60, 240, 720, 1440};

struct BandwidthChoice {
  const char* label;
  std::int64_t kib_per_second;
};
inline constexpr std::array<BandwidthChoice, 6> kBandwidthChoices = {{
    {"Unlimited", 0},
    {"1 Mbps", 128},
    {"5 Mbps", 640},
    {"10 Mbps", 1280},
    {"25 Mbps", 3200},
    {"50 Mbps", 6400},
}};

QString interval_label(std::int64_t minutes);
QString backup_duration_label(std::optional<std::uint64_t> seconds);

// Times as the engine writes them (RFC 3339 with a zone, with or without a
// fraction of a second), shown in `locale` and the local time zone.
QString date_label(const std::optional<QString>& time, const QLocale& locale = QLocale());
QString compact_date(const QString& time, const QLocale& locale = QLocale());

bool update_is_actually_available(const std::optional<AgentUIStatus>& status);
QString version_status_label(const std::optional<AgentUIStatus>& status);
Tone version_status_tone(const std::optional<AgentUIStatus>& status);
// The symbol beside the version badge's label.
const char* version_status_symbol(const std::optional<AgentUIStatus>& status);

Tone state_tone(const RuntimeStatus* runtime);
QString state_title(const RuntimeStatus* runtime);
QString state_message(const RuntimeStatus* runtime);

// Whether a progress row shows, and what it shows.
bool shows_progress(const RuntimeStatus& runtime);
struct ProgressIndicator {
  bool determinate = false;
  double fraction = 0;  // 0 to 1 when determinate
};
ProgressIndicator progress_indicator(const BackupProgressStatus& progress);
QString progress_description(const BackupProgressStatus& progress);

std::pair<QString, QString> backup_duration_detail(const std::optional<AgentUIStatus>& status);
// The nine rows of the connection table, in order.
std::vector<std::pair<QString, QString>> connection_rows(const std::optional<AgentUIStatus>& status,
                                                         const QLocale& locale = QLocale());

}  // namespace vqx::app
