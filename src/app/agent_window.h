// AgentWindow: the application's one window, titled "VQX Agent". It shows
// what the model holds (status, progress, messages, folders, schedule,
// exclusions, network policy, connection details) and calls the model's
// actions. It is redrawn from the model on every change; closing it only
// hides it, and while it is shown a timer refreshes the status.
#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vqx::app {

class AgentModel;
class MessageCard;
class StatusBadge;

inline constexpr int kMinimumWindowWidth = 720;
inline constexpr int kMinimumWindowHeight = 680;
inline constexpr int kRefreshIntervalMs = 15000;

class AgentWindow : public QWidget {
  Q_OBJECT
 public:
  explicit AgentWindow(AgentModel& model, QWidget* parent = nullptr);

  // Redraws everything from the model.
  void sync();
  // What the refresh timer does on each tick.
  void refresh_tick();
  bool refresh_timer_active() const { return timer_.isActive(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* build_header();
  QGroupBox* build_restoring_group();
  QGroupBox* build_connect_group();
  QGroupBox* build_folders_group();
  QGroupBox* build_schedule_group();
  QGroupBox* build_patterns_group();
  QGroupBox* build_network_group();
  QGroupBox* build_connection_group();
  QWidget* build_beta_warning();
  void sync_header();
  void sync_setup();
  void sync_folders();
  void sync_schedule();
  void sync_network();
  void sync_connection();
  void back_up_now();

  AgentModel& model_;
  QTimer timer_;

  QLabel* version_line_ = nullptr;
  QLabel* badge_icon_ = nullptr;
  QLabel* badge_text_ = nullptr;
  QWidget* badge_ = nullptr;
  QProgressBar* busy_spinner_ = nullptr;
  StatusBadge* status_badge_ = nullptr;
  MessageCard* error_card_ = nullptr;
  MessageCard* notice_card_ = nullptr;
  QGroupBox* restoring_group_ = nullptr;
  QGroupBox* connect_group_ = nullptr;
  QLineEdit* invitation_field_ = nullptr;
  QPushButton* enroll_button_ = nullptr;
  QWidget* folder_rows_ = nullptr;
  QVBoxLayout* folder_rows_layout_ = nullptr;
  QStringList shown_sources_;
  bool folders_drawn_ = false;
  QCheckBox* schedule_switch_ = nullptr;
  QComboBox* interval_picker_ = nullptr;
  QPushButton* save_button_ = nullptr;
  QPushButton* backup_button_ = nullptr;
  QLineEdit* exclusion_field_ = nullptr;
  QCheckBox* pause_switch_ = nullptr;
  QComboBox* bandwidth_picker_ = nullptr;
  QCheckBox* metered_switch_ = nullptr;
  QCheckBox* allow_metered_switch_ = nullptr;
  QLabel* row_labels_[9] = {};
  QLabel* row_values_[9] = {};
  QWidget* update_offer_ = nullptr;
  QPushButton* install_button_ = nullptr;
  QPushButton* check_button_ = nullptr;
  bool started_ = false;
};

}  // namespace vqx::app
