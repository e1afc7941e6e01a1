/*
 * Holds the state behind the application's window and turns user actions into runs of the
 * vqx-agent program. An action sets the busy flag through begin_action(), run() executes the
 * command on a worker thread, and its completion comes back through the model's event loop, where
 * fields change and changed() is emitted. Steps that depend on each other, such as saving before a
 * backup, are chained by starting the next run in the completion of the last. Status refreshes are
 * kept to one at a time, and apply_status() copies the decoded result into the editable fields.
 */
#include "app/agent_model.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/desktop.h"
#include "app/notification_center.h"
#include "app/output_text.h"
#include "os/file_layer.h"
#include "product/desktop_integration.h"
#include "product/system_layout.h"

namespace vqx::app {

namespace {

constexpr char kNothingToPresent[] = "VQX Agent could not complete that operation.";
constexpr char kUnreadableStatus[] = "VQX Agent returned an unreadable local status.";
constexpr char kShortInvitation[] = "Paste the complete one-time invitation from %1.";
constexpr char kEnrollmentFailed[] = "Enrollment failed. ";
constexpr char kEnrollmentCompleted[] = "Enrollment completed. VQX is contacting the authorized target.";
constexpr char kSettingsNotEncoded[] = "VQX Agent could not prepare the folder settings.";
constexpr char kPolicyNotEncoded[] = "VQX Agent could not prepare the network policy.";
constexpr char kSaved[] = "Folders, schedule, and network policy saved.";
constexpr char kUpdateInstalled[] = "The verified VQX Agent update was installed.";

QString text_of(std::string_view view) { return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())); }

// The bytes are overwritten before clear(), which alone would give up the buffer with its contents
// still in it.
void wipe(QByteArray& bytes) {
  if (!bytes.isEmpty()) std::memset(bytes.data(), 0, static_cast<std::size_t>(bytes.size()));
  bytes.clear();
}

// std::unique removes only equal neighbours, so the sort has to come first.
void sort_unique(QStringList& list) {
  std::sort(list.begin(), list.end());  // plain comparison of UTF-16 code units
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace

// The link between runs still in flight and the model: a worker that finishes
// after the model is gone finds no receiver and delivers nothing.
struct RunHub {
  // Guards `receiver`. A worker holds it from the null check until its result is queued, so the
  // model cannot be destroyed between the two.
  std::mutex mutex;
  QObject* receiver = nullptr;
};

// Workers share ownership of the hub, so it outlives the model for as long as a run is still in
// flight.
AgentModel::AgentModel(AgentRunner runner, NotificationCenter& center, Desktop& desktop, QObject* parent)
    : QObject(parent), runner_(std::move(runner)), center_(center), desktop_(desktop), hub_(std::make_shared<RunHub>()) {
  hub_->receiver = this;
}

// Taking the lock waits for a worker that is just queueing its result. Results already queued for
// this object are dropped by Qt when the QObject goes away.
AgentModel::~AgentModel() {
  std::lock_guard lock(hub_->mutex);
  hub_->receiver = nullptr;
}

// Setters: each observed field announces its change.
#define VQX_MODEL_SETTER(name, field, type) \
  void AgentModel::name(type value) {      \
    if (field == value) return;            \
    field = std::move(value);              \
    emit changed();                        \
  }
// Setting an equal value emits nothing, so a view that writes back the value it was just shown
// does not set off another round of changed().
VQX_MODEL_SETTER(set_invitation, invitation_, const QString&)
VQX_MODEL_SETTER(set_sources, sources_, const QStringList&)
VQX_MODEL_SETTER(set_interval_minutes, interval_minutes_, std::int64_t)
VQX_MODEL_SETTER(set_schedule_enabled, schedule_enabled_, bool)
VQX_MODEL_SETTER(set_exclusion_text, exclusion_text_, const QString&)
VQX_MODEL_SETTER(set_transfers_paused, transfers_paused_, bool)
VQX_MODEL_SETTER(set_bandwidth_limit_kib_per_second, bandwidth_limit_kib_per_second_, std::int64_t)
VQX_MODEL_SETTER(set_current_network_metered, current_network_metered_, bool)
VQX_MODEL_SETTER(set_allow_metered_network, allow_metered_network_, bool)
#undef VQX_MODEL_SETTER

void AgentModel::set_notice(std::optional<QString> value) {
  notice_ = std::move(value);
  emit changed();
}

void AgentModel::set_error(std::optional<QString> value) {
  error_ = std::move(value);
  emit changed();
}

// Runs the command on a detached thread, since waiting for it here would freeze the window. The
// thread works on its own copies of the runner and the arguments and leaves the model's fields
// alone; only the queued lambda, executed in the model's thread, touches them. `input` may be null
// for commands that read nothing.
void AgentModel::run(const QStringList& arguments, std::shared_ptr<QByteArray> input, bool show_busy,
                     Completion completion) {
  std::thread([runner = runner_, arguments, input = std::move(input), show_busy, completion = std::move(completion),
               hub = hub_]() mutable {
    CommandResult result = runner.run(arguments, input.get());
    if (input) wipe(*input);  // the invitation is gone before anything else happens
    std::lock_guard lock(hub->mutex);
    if (hub->receiver == nullptr) return;
    QMetaObject::invokeMethod(
        hub->receiver,
        [receiver = hub->receiver, command = arguments.value(0), result = std::move(result), show_busy,
         completion = std::move(completion)] {
          auto* model = static_cast<AgentModel*>(receiver);
          // Busy is cleared before the completion runs, because the completion may begin the next
          // step of a chain and set it again. The other way round, this would clear the flag of
          // the step just started.
          if (show_busy && model->busy_) {
            model->busy_ = false;
            emit model->changed();
          }
          completion(result);
          // Emitted last, so listeners see the state the completion left behind.
          emit model->run_finished(command);
        },
        Qt::QueuedConnection);
  }).detach();
}

void AgentModel::begin_action() {
  busy_ = true;
  error_.reset();
  emit changed();
}

// Prefers standard error, then standard output, then a fixed sentence, so a failed run always
// leaves something to show. Long text is cut to kPresentableErrorCap.
QString AgentModel::presentable_error(const CommandResult& result) {
  const QString& text = result.error.isEmpty() ? result.output : result.error;
  if (text.isEmpty()) return QString::fromUtf8(kNothingToPresent);
  return first_characters(text, kPresentableErrorCap);
}

void AgentModel::start() {
  // A second call would connect to the notification center again, and one check request would then
  // start two checks.
  if (started_) return;
  started_ = true;
  desktop_.request_notification_permission();
  connect(&center_, &NotificationCenter::posted, this, [this](const QString& name, const QVariantMap&) {
    if (name == QLatin1String(kCheckRequestNotification)) check_connection();
  });
  refresh(false, false);
}

void AgentModel::refresh(bool show_errors, bool announce_completion) {
  refresh_keeping(show_errors, announce_completion, false);
}

// `keep_error` is for refreshes that follow a failed action: without it, the error just shown
// would vanish at once. A request that arrives during a run still clears the error right away, but
// its run is put off.
void AgentModel::refresh_keeping(bool show_errors, bool announce_completion, bool keep_error) {
  if (!keep_error && error_) {
    error_.reset();
    emit changed();
  }
  if (refreshing_) {
    // One status run at a time: a request made meanwhile runs once after it,
    // as the strongest of the requests, since the running one may predate
    // what the requester changed.
    PendingRefresh& pending = pending_refresh_ ? *pending_refresh_ : pending_refresh_.emplace();
    // Flags only ever add up: requests of (false, true) and (true, false) during one run lead to a
    // single further run with (true, true).
    pending.show_errors = pending.show_errors || show_errors;
    pending.announce_completion = pending.announce_completion || announce_completion;
    return;
  }
  start_refresh(show_errors, announce_completion);
}

void AgentModel::start_refresh(bool show_errors, bool announce_completion) {
  refreshing_ = true;
  run({QStringLiteral("ui-status")}, nullptr, false, [this, show_errors, announce_completion](const CommandResult& r) {
    refreshing_ = false;
    finish_refresh(r, show_errors, announce_completion);
    if (!pending_refresh_) return;
    // Copied and reset before the next run starts, so requests arriving during that run are
    // collected afresh and not lost.
    const PendingRefresh next = *pending_refresh_;
    pending_refresh_.reset();
    start_refresh(next.show_errors, next.announce_completion);
  });
}

// On failure the previous status and fields stay as they are. Whether the user hears of it depends
// on who asked: background refreshes pass show_errors as false.
void AgentModel::finish_refresh(const CommandResult& r, bool show_errors, bool announce_completion) {
  if (!r.succeeded) {
    // A run the application had to stop, or a status it cannot read, is
    // no passing failure: the window would otherwise wait for ever.
    if (show_errors || r.limit_exceeded) set_error(presentable_error(r));
    return;
  }
  auto decoded = decode_ui_status(r.output.toUtf8());
  if (!decoded) {
    if (show_errors) set_error(QString::fromUtf8(kUnreadableStatus));
    return;
  }
  apply_status(std::move(*decoded), announce_completion);
}

// Assigns the fields directly instead of through the setters, so observers get one changed() after
// everything is in place and never see a mix of old and new values.
void AgentModel::apply_status(AgentUIStatus status, bool announce_completion) {
  sources_ = status.settings.sources;
  interval_minutes_ = status.settings.interval_minutes;
  schedule_enabled_ = status.settings.enabled;
  exclusion_text_ = status.settings.exclusions.join(QStringLiteral(", "));
  transfers_paused_ = status.transfer_policy.paused;
  bandwidth_limit_kib_per_second_ = status.transfer_policy.bandwidth_limit_kib_per_second;
  current_network_metered_ = status.transfer_policy.current_network_metered;
  allow_metered_network_ = status.transfer_policy.allow_metered_network;
  // The old backup time must be kept before it is replaced, as the comparison below needs both.
  const std::optional<QString> previous = observed_backup_;
  observed_backup_ = status.runtime.last_backup_at;
  status_ = std::move(status);
  emit changed();

  // Read from status_, because `status` has been moved from by now.
  const RuntimeStatus& runtime = status_->runtime;
  center_.post(QString::fromUtf8(kStatusNotification), {{QStringLiteral("state"), runtime.state}});

  const auto& latest = runtime.last_backup_at;
  // The first status after start has no previous time, so an old backup is not announced as new.
  // Later, going from time A to B announces, and A to A stays silent unless announce_completion
  // asks for it.
  if (!latest || !(announce_completion || (previous && *previous != *latest))) return;
  QString title;
  QString body;
  // recovery_ready has three states. This tests whether it is set at all; the next branch tests
  // for a set value of false, and what remains is true.
  if (!runtime.recovery_ready) {
    title = QStringLiteral("VQX backup completed");
    body = runtime.message;
  } else if (!*runtime.recovery_ready) {
    title = QStringLiteral("VQX empty backup completed");
    body = QStringLiteral(
        "The target verified this run with zero errors, but no files were present after exclusions.");
  } else {
    title = QStringLiteral("VQX backup Recovery Ready");
    body = QStringLiteral("The authorized target returned signed zero-error verification for non-empty data.");
  }
  set_notice(body);
  notify(title, body);
}

void AgentModel::check_connection() {
  // Before the first status has arrived, status_ is empty and the computer is treated as not
  // enrolled, which selects check-service.
  const bool enrolled = status_ && status_->runtime.enrolled;
  begin_action();
  run({enrolled ? QStringLiteral("run-once") : QStringLiteral("check-service")}, nullptr, true,
      [this](const CommandResult& r) {
        if (r.succeeded) {
          set_notice(r.output);
        } else {
          set_error(presentable_error(r));
        }
        // After a failure the refresh must keep the error that was set a moment ago.
        refresh_keeping(false, false, !r.succeeded);
      });
}

void AgentModel::enroll() {
  QString trimmed = invitation_.trimmed();
  // A text that is too short is turned away here, before any process starts, and the field keeps
  // what was typed.
  if (character_count(trimmed) < static_cast<std::size_t>(kMinimumInvitationLength)) {
    set_error(QString::fromUtf8(kShortInvitation)
                  .arg(QString::fromUtf8(kSystemLayout.target_machine.data(),
                                         static_cast<qsizetype>(kSystemLayout.target_machine.size()))));
    return;
  }
  auto input = std::make_shared<QByteArray>(trimmed.toUtf8());
  input->append('\n');
  invitation_.fill(QChar(u'\0'));
  invitation_.clear();
  begin_action();
  run({QStringLiteral("enroll"), QStringLiteral("--invitation-stdin")}, std::move(input), true,
      [this, trimmed](const CommandResult& r) {
        if (!r.succeeded) {
          // Puts the invitation back so the user can correct it or try again; set_error() below
          // emits the changed() that shows it.
          invitation_ = trimmed;
          set_error(QString::fromUtf8(kEnrollmentFailed) + presentable_error(r));
          refresh_keeping(false, false, true);
          return;
        }
        set_notice(QString::fromUtf8(kEnrollmentCompleted));
        // Goes straight on to a connection check, whose completion also refreshes the status.
        check_connection();
      });
}

// Turns the comma-separated field into a sorted list without blanks or repeats: "cache,
// *.tmp,,cache" gives "*.tmp" and "cache".
QStringList AgentModel::parsed_exclusions() const {
  QStringList result;
  for (const auto& piece : exclusion_text_.split(u',')) {
    const QString pattern = piece.trimmed();
    if (!pattern.isEmpty()) result.push_back(pattern);
  }
  sort_unique(result);
  return result;
}

// An empty document is the encoder's sign of failure. The error is set here, so callers only need
// to stop.
std::optional<QByteArray> AgentModel::settings_document() {
  AgentSettingsRecord settings;
  settings.enabled = schedule_enabled_;
  settings.interval_minutes = interval_minutes_;
  settings.sources = sources_;
  settings.exclusions = parsed_exclusions();
  QByteArray document = encode_settings(settings);
  if (document.isEmpty()) {
    set_error(QString::fromUtf8(kSettingsNotEncoded));
    return std::nullopt;
  }
  return document;
}

// The transfer policy is sent only after the settings were accepted. If it then fails, the
// settings already saved stay saved, and the error is shown in place of the notice.
void AgentModel::save() {
  save_settings([this] {
    save_transfer_policy([this] {
      set_notice(QString::fromUtf8(kSaved));
      refresh(false, false);
    });
  });
}

void AgentModel::save_settings(std::function<void()> then) {
  // Encoded before begin_action(): returning after it would leave the busy flag set with no run to
  // clear it.
  auto document = settings_document();
  if (!document) return;
  begin_action();
  run({QStringLiteral("configure"), QStringLiteral("--json-stdin")}, std::make_shared<QByteArray>(*document), true,
      [this, then = std::move(then)](const CommandResult& r) {
        if (!r.succeeded) {
          set_error(presentable_error(r));
          return;
        }
        then();
      });
}

// Follows the same pattern as save_settings(): encode, mark busy, run, and call `completion` only
// on success.
void AgentModel::save_transfer_policy(std::function<void()> completion) {
  TransferPolicyRecord policy;
  policy.paused = transfers_paused_;
  policy.bandwidth_limit_kib_per_second = bandwidth_limit_kib_per_second_;
  policy.current_network_metered = current_network_metered_;
  policy.allow_metered_network = allow_metered_network_;
  policy.retry_attempts = 3;  // the application always resets retries and the preferred target
  QByteArray document = encode_transfer_policy(policy);
  if (document.isEmpty()) {
    set_error(QString::fromUtf8(kPolicyNotEncoded));
    return;
  }
  begin_action();
  run({QStringLiteral("configure-transfer"), QStringLiteral("--json-stdin")},
      std::make_shared<QByteArray>(std::move(document)), true,
      [this, completion = std::move(completion)](const CommandResult& r) {
        if (!r.succeeded) {
          set_error(presentable_error(r));
          return;
        }
        completion();
      });
}

// backup-all is given no folders as arguments, so what is on screen has to be saved first. A
// failure in either save ends the chain before the backup starts.
void AgentModel::save_then_backup() {
  save_settings([this] {
    save_transfer_policy([this] {
      begin_action();
      run({QStringLiteral("backup-all")}, nullptr, true, [this](const CommandResult& backup) {
        if (backup.succeeded) {
          // The user asked for this backup, so its completion is announced even if the status
          // alone would not call for it, and a failing refresh shows its error.
          refresh(true, true);
        } else {
          set_error(presentable_error(backup));
          refresh_keeping(false, false, true);
        }
      });
    });
  });
}

void AgentModel::install_update() {
  begin_action();
  run({QStringLiteral("autonomous-update")}, nullptr, true, [this](const CommandResult& r) {
    if (r.succeeded) {
      // Shows the engine's own words when it printed some, and a fixed sentence otherwise.
      set_notice(r.output.isEmpty() ? QString::fromUtf8(kUpdateInstalled) : r.output);
    } else {
      set_error(presentable_error(r));
    }
  });
}

void AgentModel::add_folders() {
  const auto chosen = desktop_.choose_folders();
  // No value means no choice was made, and the list stays as it is.
  if (!chosen) return;
  QStringList merged = sources_ + *chosen;
  // A folder chosen twice, or already in the list, is kept once.
  sort_unique(merged);
  set_sources(merged);
}

// If the path is not in the list, nothing is removed and set_sources() emits nothing.
void AgentModel::remove_folder(const QString& path) {
  QStringList remaining = sources_;
  remaining.removeAll(path);
  set_sources(remaining);
}

void AgentModel::open_full_disk_access() {
  const QString pane = text_of(kDesktopIntegration.full_disk_access_url);
  if (!pane.isEmpty()) {
    const QUrl url(pane);
    if (url.isValid()) desktop_.open_url(url);
    return;
  }
  // Without a privacy pane, what blocks the engine is plain file permission:
  // name the folders this account cannot read and show the first one's
  // parent, where its permissions can be changed.
  QStringList unreadable;
  for (const auto& source : sources_) {
    // encodeName gives the path in the encoding Qt uses for file names, as the file layer works
    // with bytes and not UTF-16.
    if (!names_readable_directory(QFile::encodeName(source).toStdString())) unreadable.push_back(source);
  }
  if (unreadable.isEmpty()) {
    set_notice(text_of(kAllFoldersReadable));
    return;
  }
  set_notice(text_of(kUnreadableFoldersIntro) + unreadable.join(QStringLiteral(", ")));
  // For an unreadable "/home/a/docs" this opens "/home/a". Only the first folder is opened, while
  // the notice names them all.
  desktop_.open_url(QUrl::fromLocalFile(QFileInfo(unreadable.first()).absolutePath()));
}

// Only the body is cut to kNotificationBodyCap; the notice in the window keeps the full text.
void AgentModel::notify(const QString& title, const QString& body) {
  desktop_.post_user_notification(title, first_characters(body, kNotificationBodyCap));
}

}  // namespace vqx::app
