// AgentModel: everything the window shows and every action the user can
// take. It holds the last engine status and a working copy of the settings
// being edited, and carries out each action as engine runs on worker
// threads whose results arrive back on the main thread. All fields are read
// and written on the main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "app/agent_records.h"
#include "app/agent_runner.h"
#include "app/command_result.h"

namespace vqx::app {

class Desktop;
class NotificationCenter;
struct RunHub;

inline constexpr int kMinimumInvitationLength = 40;
inline constexpr std::size_t kPresentableErrorCap = 500;
inline constexpr std::size_t kNotificationBodyCap = 300;
inline constexpr char kDefaultExclusionText[] = ".DS_Store, .Spotlight-V100, .Trashes, .fseventsd";

class AgentModel : public QObject {
  Q_OBJECT
 public:
  AgentModel(AgentRunner runner, NotificationCenter& center, Desktop& desktop, QObject* parent = nullptr);
  ~AgentModel() override;

  // Observed fields: every change emits changed().
  const std::optional<AgentUIStatus>& status() const { return status_; }
  const QString& invitation() const { return invitation_; }
  const QStringList& sources() const { return sources_; }
  std::int64_t interval_minutes() const { return interval_minutes_; }
  bool schedule_enabled() const { return schedule_enabled_; }
  const QString& exclusion_text() const { return exclusion_text_; }
  bool transfers_paused() const { return transfers_paused_; }
  std::int64_t bandwidth_limit_kib_per_second() const { return bandwidth_limit_kib_per_second_; }
  bool current_network_metered() const { return current_network_metered_; }
  bool allow_metered_network() const { return allow_metered_network_; }
  bool busy() const { return busy_; }
  const std::optional<QString>& notice() const { return notice_; }
  const std::optional<QString>& error() const { return error_; }

  void set_invitation(const QString& value);
  void set_sources(const QStringList& value);
  void set_interval_minutes(std::int64_t value);
  void set_schedule_enabled(bool value);
  void set_exclusion_text(const QString& value);
  void set_transfers_paused(bool value);
  void set_bandwidth_limit_kib_per_second(std::int64_t value);
  void set_current_network_metered(bool value);
  void set_allow_metered_network(bool value);
  void set_notice(std::optional<QString> value);
  void set_error(std::optional<QString> value);

  // Actions.
  void start();
  void refresh(bool show_errors, bool announce_completion);
  void check_connection();
  void enroll();
  void save();
  void save_transfer_policy(std::function<void()> completion);
  void save_then_backup();
  void install_update();
  void add_folders();
  void remove_folder(const QString& path);
  void open_full_disk_access();
  void notify(const QString& title, const QString& body);

  QStringList parsed_exclusions() const;
  static QString presentable_error(const CommandResult& result);

  const AgentRunner& runner() const { return runner_; }

 signals:
  void changed();
  // After the completion of each engine run (one per command of a chain).
  void run_finished(const QString& command);

 private:
  using Completion = std::function<void(const CommandResult&)>;
  // Runs the engine on a worker thread; completion runs on the main thread
  // while this model exists. `input` is wiped once the engine has exited.
  void run(const QStringList& arguments, std::shared_ptr<QByteArray> input, bool show_busy, Completion completion);
  void begin_action();
  void refresh_keeping(bool show_errors, bool announce_completion, bool keep_error);
  void start_refresh(bool show_errors, bool announce_completion);
  void finish_refresh(const CommandResult& result, bool show_errors, bool announce_completion);
  void apply_status(AgentUIStatus status, bool announce_completion);
  std::optional<QByteArray> settings_document();
  // Sends the folder settings; `then` runs only when the engine took them.
  void save_settings(std::function<void()> then);

  AgentRunner runner_;
  NotificationCenter& center_;
  Desktop& desktop_;
  std::shared_ptr<RunHub> hub_;

  std::optional<AgentUIStatus> status_;
  QString invitation_;
  QStringList sources_;
  std::int64_t interval_minutes_ = 240;
  bool schedule_enabled_ = false;
  QString exclusion_text_ = QString::fromUtf8(kDefaultExclusionText);
  bool transfers_paused_ = false;
  std::int64_t bandwidth_limit_kib_per_second_ = 0;
  bool current_network_metered_ = false;
  bool allow_metered_network_ = false;
  bool busy_ = false;
  std::optional<QString> notice_;
  std::optional<QString> error_;

  struct PendingRefresh {
    bool show_errors = false;
    bool announce_completion = false;
  };
  bool refreshing_ = false;  // a ui-status run is in flight
  std::optional<PendingRefresh> pending_refresh_;

  std::optional<QString> observed_backup_;
  bool started_ = false;
};

}  // namespace vqx::app
