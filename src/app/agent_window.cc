/*
 * Builds the agent's window once and afterwards keeps it equal to the model. Data moves in a
 * circle: a user's edit calls a model setter or action, the model emits changed(), and sync()
 * copies the model's fields back into the widgets. The circle ends there because edits are taken
 * from signals that Qt sends for user input only (textEdited, clicked, activated), not for the
 * values sync() sets. While the window is shown, a timer also asks the model for a fresh status.
 */
#include "app/agent_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/agent_model.h"
#include "app/output_text.h"
#include "app/presentation.h"
#include "app/status_widgets.h"
#include "app/symbols.h"
#include "product/desktop_integration.h"
#include "product/system_layout.h"

namespace vqx::app {
namespace {

constexpr int kIconSize = 56;
constexpr int kPickerWidth = 170;

QString text_of(std::string_view view) { return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())); }

// The format is fixed as plain text because QLabel otherwise guesses, and a folder name or engine
// text that looks like markup would be rendered instead of shown as it is.
QLabel* plain_label(const QString& text, QWidget* parent, bool wrap = false) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(wrap);
  return label;
}

// The words of this platform's layout for this computer and for the target;
// the application reads them from the layout table without linking the engine.
QString layout_words(std::string_view words) {
  return QString::fromUtf8(words.data(), static_cast<qsizetype>(words.size()));
}
QString this_machine() { return layout_words(kSystemLayout.this_machine); }
QString target_machine() { return layout_words(kSystemLayout.target_machine); }

// Muted, wrapping text for explanations. `scale` multiplies the inherited point size, so 0.9 turns
// a 10 point font into 9 points.
QLabel* secondary_label(const QString& text, QWidget* parent, qreal scale = 1.0) {
  auto* label = plain_label(text, parent, true);
  label->setForegroundRole(QPalette::PlaceholderText);
  if (scale != 1.0) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
  }
  return label;
}

QProgressBar* small_spinner(QWidget* parent) {
  auto* spinner = new QProgressBar(parent);
  // An empty range of 0 to 0 makes QProgressBar show a moving busy indicator, so no value has to
  // be set.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(40, 10);
  return spinner;
}

QLabel* symbol_label(const char* symbol, Tone tone, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(symbol_icon(symbol, tone_colour(tone)).pixmap(size, size));
  label->setFixedSize(size, size);
  return label;
}

// Each keystroke comes back here through the model and sync(). Calling setText() with the same
// text would still move the cursor to the end, which would disturb typing in the middle of the
// field.
void set_text_if_changed(QLineEdit* field, const QString& text) {
  if (field->text() != text) field->setText(text);
}

// The search value is wrapped as qlonglong, the same type the pickers store as item data, so that
// the two compare as equal.
void select_choice(QComboBox* picker, std::int64_t value) {
  const int index = picker->findData(QVariant::fromValue<qlonglong>(value));
  if (picker->currentIndex() != index) picker->setCurrentIndex(index);  // -1: a value the picker does not offer
}

// Enter presses a default button only inside a QDialog; elsewhere the flag affects just the look.
// With autoDefault off, the button does not take the default role merely by getting the focus.
QPushButton* prominent_button(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setDefault(true);
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// The build functions create the widgets that sync() later uses without null checks, so all of
// them must have run before the first sync(). Their order here is also the order from top to
// bottom.
AgentWindow::AgentWindow(AgentModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setWindowTitle(QStringLiteral("VQX Agent"));
  setMinimumSize(kMinimumWindowWidth, kMinimumWindowHeight);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // With no sideways scrolling, content has to fit the width, which is why long texts wrap and
  // folder paths are shortened.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);

  // The build functions give their widgets this window as parent; adding them to the column moves
  // them under `content`, so they scroll with it.
  column->addWidget(build_header());
  status_badge_ = new StatusBadge(content);
  column->addWidget(status_badge_);
  // The callback does not hide the card itself. It clears the model's error, and the sync() that
  // follows hides the card. The notice card works in the same way.
  error_card_ = new MessageCard(Tone::Red, [this] { model_.set_error(std::nullopt); }, content);
  column->addWidget(error_card_);
  notice_card_ = new MessageCard(Tone::Green, [this] { model_.set_notice(std::nullopt); }, content);
  column->addWidget(notice_card_);
  column->addWidget(build_restoring_group());
  column->addWidget(build_connect_group());
  column->addWidget(build_folders_group());
  column->addWidget(build_schedule_group());
  column->addWidget(build_patterns_group());
  column->addWidget(build_network_group());
  column->addWidget(build_connection_group());
  column->addWidget(build_beta_warning());
  // The stretch takes up spare height, so the groups stay together at the top of a tall window.
  column->addStretch();
  // QScrollArea needs the layout in place before it is given the widget, so this comes after the
  // column is filled. The scroll area owns `content` from here on.
  scroll->setWidget(content);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);

  // The timer is only set up here; showEvent() starts it. A coarse timer may fire slightly early
  // or late, which does not matter for a background refresh.
  timer_.setInterval(kRefreshIntervalMs);
  timer_.setTimerType(Qt::CoarseTimer);
  connect(&timer_, &QTimer::timeout, this, &AgentWindow::refresh_tick);
  connect(&model_, &AgentModel::changed, this, &AgentWindow::sync);
  // This first call puts every widget into a state that matches the model before the window
  // appears. With no status yet, that means the restoring group is visible and the connect group
  // is hidden.
  sync();
}

// Creates the version line and badge without text; sync_header() fills them, since they depend on
// the status. The icon and title on the left stay fixed.
QWidget* AgentWindow::build_header() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(symbol_label("externaldrive.badge.checkmark", Tone::Blue, kIconSize, header));
  auto* titles = new QVBoxLayout();
  auto* title = plain_label(QStringLiteral("VQX Agent"), header);
  QFont large = title->font();
  large.setBold(true);
  large.setPointSizeF(large.pointSizeF() * 1.8);
  title->setFont(large);
  titles->addStretch();
  titles->addWidget(title);
  titles->addWidget(secondary_label(QStringLiteral("Simple, encrypted protection for ") + this_machine(), header));
  titles->addStretch();
  row->addLayout(titles, 1);

  auto* trailing = new QVBoxLayout();
  trailing->setSpacing(4);
  version_line_ = plain_label(QString(), header);
  version_line_->setObjectName(QStringLiteral("versionLine"));
  version_line_->setAlignment(Qt::AlignRight);
  badge_ = new QFrame(header);
  // The style sheet in sync_header() selects the frame by this name, so changing one without the
  // other loses the badge's background.
  badge_->setObjectName(QStringLiteral("versionBadge"));
  auto* badge_row = new QHBoxLayout(badge_);
  badge_row->setContentsMargins(8, 3, 8, 3);
  badge_row->setSpacing(4);
  badge_icon_ = new QLabel(badge_);
  badge_icon_->setFixedSize(14, 14);
  badge_text_ = plain_label(QString(), badge_);
  badge_text_->setObjectName(QStringLiteral("versionBadgeText"));
  QFont semibold = badge_text_->font();
  semibold.setWeight(QFont::DemiBold);
  semibold.setPointSizeF(semibold.pointSizeF() * 0.9);
  badge_text_->setFont(semibold);
  badge_row->addWidget(badge_icon_);
  badge_row->addWidget(badge_text_);
  busy_spinner_ = small_spinner(header);
  busy_spinner_->setObjectName(QStringLiteral("busySpinner"));
  trailing->addWidget(version_line_, 0, Qt::AlignRight);
  trailing->addWidget(badge_, 0, Qt::AlignRight);
  trailing->addWidget(busy_spinner_, 0, Qt::AlignRight);
  trailing->addStretch();
  row->addLayout(trailing);
  return header;
}

// Has no controls, because nothing can be done until the first status arrives. sync_setup() hides
// it as soon as the model has one.
QGroupBox* AgentWindow::build_restoring_group() {
  restoring_group_ = new QGroupBox(QStringLiteral("Restoring connection"), this);
  restoring_group_->setObjectName(QStringLiteral("restoringGroup"));
  auto* row = new QHBoxLayout(restoring_group_);
  row->addWidget(small_spinner(restoring_group_));
  row->addWidget(
      secondary_label(QStringLiteral("Reading %1's existing VQX enrollment…").arg(this_machine()), restoring_group_), 1);
  return restoring_group_;
}

QGroupBox* AgentWindow::build_connect_group() {
  connect_group_ = new QGroupBox(QStringLiteral("Connect ") + this_machine(), this);
  connect_group_->setObjectName(QStringLiteral("connectGroup"));
  auto* column = new QVBoxLayout(connect_group_);
  column->addWidget(secondary_label(QStringLiteral("On %1, choose Settings → Remote backup target → Enroll "
                                                   "an agent. Paste its one-time invitation here.")
                                        .arg(target_machine()),
                                    connect_group_));
  // The field hides its characters, so the invitation cannot be read off the screen while it is
  // pasted. The text itself lives in the model, and clearing it there empties the field at the
  // next sync().
  invitation_field_ = new QLineEdit(connect_group_);
  invitation_field_->setObjectName(QStringLiteral("invitationField"));
  invitation_field_->setEchoMode(QLineEdit::Password);
  invitation_field_->setPlaceholderText(QStringLiteral("One-time invitation"));
  connect(invitation_field_, &QLineEdit::textEdited, &model_, &AgentModel::set_invitation);
  column->addWidget(invitation_field_);
  auto* row = new QHBoxLayout();
  row->addStretch();
  enroll_button_ = prominent_button(QStringLiteral("Enroll ") + this_machine(), connect_group_);
  enroll_button_->setObjectName(QStringLiteral("enrollButton"));
  connect(enroll_button_, &QPushButton::clicked, &model_, &AgentModel::enroll);
  row->addWidget(enroll_button_);
  column->addLayout(row);
  return connect_group_;
}

// Only the frame and the two buttons are made here. The rows in `folder_rows_` come from
// sync_folders(), which replaces them whenever the list of folders changes.
QGroupBox* AgentWindow::build_folders_group() {
  auto* group = new QGroupBox(QStringLiteral("Folders to protect"), this);
  auto* column = new QVBoxLayout(group);
  folder_rows_ = new QWidget(group);
  folder_rows_->setObjectName(QStringLiteral("folderRows"));
  folder_rows_layout_ = new QVBoxLayout(folder_rows_);
  folder_rows_layout_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(folder_rows_);
  auto* row = new QHBoxLayout();
  auto* add = new QPushButton(QStringLiteral("Add folders…"), group);
  add->setObjectName(QStringLiteral("addFoldersButton"));
  connect(add, &QPushButton::clicked, &model_, &AgentModel::add_folders);
  auto* access = new QPushButton(text_of(kDesktopIntegration.file_access_button), group);
  access->setObjectName(QStringLiteral("fileAccessButton"));
  access->setToolTip(text_of(kDesktopIntegration.file_access_help));
  connect(access, &QPushButton::clicked, &model_, &AgentModel::open_full_disk_access);
  row->addWidget(add);
  row->addStretch();
  row->addWidget(access);
  column->addLayout(row);
  return group;
}

QGroupBox* AgentWindow::build_schedule_group() {
  auto* group = new QGroupBox(QStringLiteral("Automatic protection"), this);
  auto* column = new QVBoxLayout(group);
  schedule_switch_ = new QCheckBox(QStringLiteral("Back up selected folders automatically"), group);
  schedule_switch_->setObjectName(QStringLiteral("scheduleSwitch"));
  // clicked carries the new checked state straight to the setter. The toggled signal would also
  // fire for the setChecked() calls in sync_schedule().
  connect(schedule_switch_, &QCheckBox::clicked, &model_, &AgentModel::set_schedule_enabled);
  column->addWidget(schedule_switch_);
  auto* row = new QHBoxLayout();
  row->addWidget(plain_label(QStringLiteral("Run every"), group));
  interval_picker_ = new QComboBox(group);
  interval_picker_->setObjectName(QStringLiteral("intervalPicker"));
  interval_picker_->setAccessibleName(QStringLiteral("Run every"));
  interval_picker_->setFixedWidth(kPickerWidth);
  // The label is for the user and the item data holds the minutes. The data must be a qlonglong,
  // because select_choice() looks it up with that type.
  for (const auto minutes : kIntervals) interval_picker_->addItem(interval_label(minutes), QVariant::fromValue<qlonglong>(minutes));
  // Only a choice the user makes is written; a value the picker does not
  // offer (from a managed policy) stays until then.
  connect(interval_picker_, &QComboBox::activated, this,
          [this](int index) { model_.set_interval_minutes(interval_picker_->itemData(index).toLongLong()); });
  row->addWidget(interval_picker_);
  row->addStretch();
  save_button_ = new QPushButton(QStringLiteral("Save settings"), group);
  save_button_->setObjectName(QStringLiteral("saveButton"));
  connect(save_button_, &QPushButton::clicked, &model_, &AgentModel::save);
  backup_button_ = prominent_button(QStringLiteral("Back up now"), group);
  backup_button_->setObjectName(QStringLiteral("backupButton"));
  // This goes through back_up_now() and not straight to the model, so that an empty folder list
  // gives a message instead of a run.
  connect(backup_button_, &QPushButton::clicked, this, &AgentWindow::back_up_now);
  row->addWidget(save_button_);
  row->addWidget(backup_button_);
  column->addLayout(row);
  return group;
}

QGroupBox* AgentWindow::build_patterns_group() {
  auto* group = new QGroupBox(QStringLiteral("Skip patterns"), this);
  auto* column = new QVBoxLayout(group);
  exclusion_field_ = new QLineEdit(group);
  exclusion_field_->setObjectName(QStringLiteral("exclusionField"));
  exclusion_field_->setPlaceholderText(QStringLiteral("Comma-separated names, such as node_modules, *.tmp"));
  // The text goes to the model exactly as typed, commas and spaces included; nothing in this
  // window splits it into patterns.
  connect(exclusion_field_, &QLineEdit::textEdited, &model_, &AgentModel::set_exclusion_text);
  column->addWidget(exclusion_field_);
  column->addWidget(secondary_label(
      QStringLiteral("Patterns match file or folder names. VQX always shows the complete configured list."), group, 0.9));
  return group;
}

QGroupBox* AgentWindow::build_network_group() {
  auto* group = new QGroupBox(QStringLiteral("Network transfer"), this);
  auto* column = new QVBoxLayout(group);
  pause_switch_ = new QCheckBox(QStringLiteral("Pause encrypted transfers"), group);
  pause_switch_->setObjectName(QStringLiteral("pauseSwitch"));
  connect(pause_switch_, &QCheckBox::clicked, &model_, &AgentModel::set_transfers_paused);
  column->addWidget(pause_switch_);
  auto* row = new QHBoxLayout();
  row->addWidget(plain_label(QStringLiteral("Bandwidth limit"), group));
  bandwidth_picker_ = new QComboBox(group);
  bandwidth_picker_->setObjectName(QStringLiteral("bandwidthPicker"));
  bandwidth_picker_->setFixedWidth(kPickerWidth);
  // As with the intervals, the picker stores the number as item data, and the label plays no part
  // when a choice is read back or selected.
  for (const auto& choice : kBandwidthChoices) {
    bandwidth_picker_->addItem(QString::fromUtf8(choice.label), QVariant::fromValue<qlonglong>(choice.kib_per_second));
  }
  connect(bandwidth_picker_, &QComboBox::activated, this, [this](int index) {
    model_.set_bandwidth_limit_kib_per_second(bandwidth_picker_->itemData(index).toLongLong());
  });
  row->addWidget(bandwidth_picker_);
  row->addStretch();
  column->addLayout(row);
  metered_switch_ = new QCheckBox(QStringLiteral("Treat the current network as metered"), group);
  metered_switch_->setObjectName(QStringLiteral("meteredSwitch"));
  connect(metered_switch_, &QCheckBox::clicked, &model_, &AgentModel::set_current_network_metered);
  column->addWidget(metered_switch_);
  // This switch has a meaning only for a metered network, so sync_network() enables it only while
  // the switch above is on.
  allow_metered_switch_ = new QCheckBox(QStringLiteral("Allow backup on metered networks"), group);
  allow_metered_switch_->setObjectName(QStringLiteral("allowMeteredSwitch"));
  connect(allow_metered_switch_, &QCheckBox::clicked, &model_, &AgentModel::set_allow_metered_network);
  column->addWidget(allow_metered_switch_);
  column->addWidget(secondary_label(QStringLiteral("Interrupted transfers resume from durable ciphertext receipts. VQX "
                                                   "retries safe status checks and never sends plaintext."),
                                    group, 0.9));
  return group;
}

QGroupBox* AgentWindow::build_connection_group() {
  auto* group = new QGroupBox(QStringLiteral("Connection and compatibility"), this);
  auto* column = new QVBoxLayout(group);
  auto* grid = new QGridLayout();
  grid->setColumnStretch(1, 1);
  grid->setHorizontalSpacing(16);
  // Both this loop and the one in sync_connection() run over nine rows, and the latter reads
  // indexes 0 to 8 of what connection_rows() returns. A change in the number of rows has to be
  // made in all of these places and in the two label arrays.
  for (int i = 0; i < 9; ++i) {
    row_labels_[i] = secondary_label(QString(), group);
    // secondary_label() turns wrapping on. It is switched off again so that the names stay on one
    // line, while the values in the stretching second column wrap.
    row_labels_[i]->setWordWrap(false);
    row_labels_[i]->setObjectName(QStringLiteral("detailLabel%1").arg(i));
    row_values_[i] = plain_label(QString(), group, true);
    row_values_[i]->setObjectName(QStringLiteral("detailValue%1").arg(i));
    row_values_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Lets the user select a value, such as an error text or a version, with the mouse and copy
    // it.
    row_values_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(row_labels_[i], i, 0);
    grid->addWidget(row_values_[i], i, 1);
  }
  column->addLayout(grid);

  // Icon, sentence and button share one container, so a single setVisible() in sync_connection()
  // shows or hides the whole offer.
  update_offer_ = new QWidget(group);
  update_offer_->setObjectName(QStringLiteral("updateOffer"));
  auto* offer = new QHBoxLayout(update_offer_);
  offer->setContentsMargins(0, 6, 0, 0);
  offer->addWidget(symbol_label("arrow.down.circle.fill", Tone::Blue, 18, update_offer_));
  offer->addWidget(plain_label(QStringLiteral("A newer compatible VQX Agent is available."), update_offer_));
  offer->addStretch();
  install_button_ = new QPushButton(QStringLiteral("Install verified update"), update_offer_);
  install_button_->setObjectName(QStringLiteral("installButton"));
  connect(install_button_, &QPushButton::clicked, &model_, &AgentModel::install_update);
  offer->addWidget(install_button_);
  column->addWidget(update_offer_);

  auto* row = new QHBoxLayout();
  row->addStretch();
  // The button gets its text in sync_connection(), because the wording depends on whether this
  // computer is enrolled.
  check_button_ = new QPushButton(group);
  check_button_->setObjectName(QStringLiteral("checkButton"));
  connect(check_button_, &QPushButton::clicked, &model_, &AgentModel::check_connection);
  row->addWidget(check_button_);
  column->addLayout(row);
  return group;
}

// Fixed text that no sync function touches, so no member keeps a pointer to it.
QWidget* AgentWindow::build_beta_warning() {
  auto* warning = new QWidget(this);
  auto* row = new QHBoxLayout(warning);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(symbol_label("exclamationmark.triangle.fill", Tone::Orange, 16, warning), 0, Qt::AlignTop);
  row->addWidget(secondary_label(QStringLiteral("Beta: keep an independent verified backup. Test restoring before "
                                                "relying on VQX for important data."),
                                 warning, 0.9),
                 1, Qt::AlignTop);
  return warning;
}

// Runs after every change of the model, whichever field it was, and copies everything. It must
// only read the model: a setter called from here could emit changed() and lead straight back into
// this function.
void AgentWindow::sync() {
  sync_header();
  const auto& status = model_.status();
  // The badge gets a null pointer until the first status has arrived.
  status_badge_->show_runtime(status ? &status->runtime : nullptr);
  error_card_->setVisible(model_.error().has_value());
  // The text is set only when there is one, since reading an empty optional is undefined. A hidden
  // card keeps its old text until the next message.
  if (model_.error()) error_card_->set_text(*model_.error());
  notice_card_->setVisible(model_.notice().has_value());
  if (model_.notice()) notice_card_->set_text(*model_.notice());
  sync_setup();
  sync_folders();
  sync_schedule();
  sync_network();
  sync_connection();
}

void AgentWindow::sync_header() {
  const auto& status = model_.status();
  // Prefers the version the engine reported and falls back to the application's own before the
  // first status. If the chosen one is empty, the line reads "Unknown".
  QString version = status ? status->agent_version : QCoreApplication::applicationVersion();
  if (version.isEmpty()) version = QStringLiteral("Unknown");
  version_line_->setText(QStringLiteral("VQX Agent ") + version);
  const QColor colour = tone_colour(version_status_tone(status));
  badge_text_->setText(version_status_label(status));
  badge_text_->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
  badge_icon_->setPixmap(symbol_icon(version_status_symbol(status), colour).pixmap(14, 14));
  // The badge's background is its text colour at an alpha of 26 out of 255, about 10 percent.
  // Naming the frame in the selector keeps the background and rounded corners off the labels
  // inside it.
  badge_->setStyleSheet(QStringLiteral("#versionBadge { background: rgba(%1, %2, %3, 26); border-radius: 6px; }")
                            .arg(colour.red())
                            .arg(colour.green())
                            .arg(colour.blue()));
  busy_spinner_->setVisible(model_.busy());
}

// There are three cases: no status shows the restoring group, a status without enrollment shows
// the connect group, and an enrolled computer shows neither. The enroll button needs an idle model
// and 40 characters, so 39 leave it off. Surrounding spaces count here, so 38 characters and two
// spaces turn it on.
void AgentWindow::sync_setup() {
  const auto& status = model_.status();
  restoring_group_->setVisible(!status);
  connect_group_->setVisible(status && !status->runtime.enrolled);
  set_text_if_changed(invitation_field_, model_.invitation());
  // Counted as typed; the model trims before it checks again.
  enroll_button_->setEnabled(!model_.busy() && character_count(model_.invitation()) >=
                                                   static_cast<std::size_t>(kMinimumInvitationLength));
}

void AgentWindow::sync_folders() {
  // sync() runs for every change, even a keystroke in another field, so the rows are rebuilt only
  // when the list differs. The flag covers the first call: an empty list equals the initial empty
  // `shown_sources_`, and without the flag the "No folders selected yet." line would not appear.
  if (folders_drawn_ && shown_sources_ == model_.sources()) return;
  folders_drawn_ = true;
  shown_sources_ = model_.sources();
  // takeAt() hands over the layout item, which is deleted here, but deleting it does not delete
  // its widget. The widget goes through deleteLater() because this code can be reached from the
  // click on a row's own remove button, which must outlive its signal.
  while (auto* item = folder_rows_layout_->takeAt(0)) {
    if (item->widget() != nullptr) item->widget()->deleteLater();
    delete item;
  }
  if (shown_sources_.isEmpty()) {
    folder_rows_layout_->addWidget(secondary_label(QStringLiteral("No folders selected yet."), folder_rows_));
    return;
  }
  for (const auto& source : shown_sources_) {
    auto* row = new QWidget(folder_rows_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->addWidget(symbol_label("folder.fill", Tone::Blue, 16, row));
    auto* path = plain_label(QString(), row);
    path->setObjectName(QStringLiteral("folderPath"));
    path->setToolTip(source);
    path->setMinimumWidth(80);
    // An ignored width hint stops a long path from widening the row beyond the window. The text is
    // cut to 560 pixels, and the tooltip set above still gives the whole path.
    path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Long paths lose their middle, where the least telling part is.
    path->setText(path->fontMetrics().elidedText(source, Qt::ElideMiddle, 560));
    layout->addWidget(path, 1);
    auto* remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("removeFolderButton"));
    remove->setIcon(symbol_icon("minus.circle", QColor(0x6b, 0x6b, 0x6b)));
    remove->setAutoRaise(true);
    remove->setToolTip(QStringLiteral("Remove folder"));
    // `source` is captured by value. The loop variable refers into `shown_sources_`, which the
    // next redraw overwrites, so a captured reference would not stay valid.
    connect(remove, &QToolButton::clicked, &model_, [this, source] { model_.remove_folder(source); });
    layout->addWidget(remove);
    folder_rows_layout_->addWidget(row);
    // Every row is followed by a divider as a separate layout item, so two folders make four
    // items. The clearing loop above therefore empties the layout instead of counting folders.
    auto* divider = new QFrame(folder_rows_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    folder_rows_layout_->addWidget(divider);
  }
}

void AgentWindow::sync_schedule() {
  schedule_switch_->setChecked(model_.schedule_enabled());
  select_choice(interval_picker_, model_.interval_minutes());
  const bool busy = model_.busy();
  // Saving needs only an idle model, so folders and schedule can be saved before enrollment. A
  // backup also needs a status that says enrolled and at least one folder.
  save_button_->setEnabled(!busy);
  const auto& status = model_.status();
  backup_button_->setEnabled(!busy && status && status->runtime.enrolled && !model_.sources().isEmpty());
  set_text_if_changed(exclusion_field_, model_.exclusion_text());
}

void AgentWindow::sync_network() {
  pause_switch_->setChecked(model_.transfers_paused());
  select_choice(bandwidth_picker_, model_.bandwidth_limit_kib_per_second());
  metered_switch_->setChecked(model_.current_network_metered());
  allow_metered_switch_->setChecked(model_.allow_metered_network());
  // Disabling the switch leaves its check mark alone, so the stored choice stays visible while the
  // network is not treated as metered.
  allow_metered_switch_->setEnabled(model_.current_network_metered());
}

void AgentWindow::sync_connection() {
  const auto& status = model_.status();
  // The rows are asked for even without a status, so connection_rows() also decides what the table
  // shows before the first one.
  const auto rows = connection_rows(status);
  for (int i = 0; i < 9; ++i) {
    row_labels_[i]->setText(rows[static_cast<std::size_t>(i)].first);
    row_values_[i]->setText(rows[static_cast<std::size_t>(i)].second);
  }
  update_offer_->setVisible(update_is_actually_available(status));
  install_button_->setEnabled(!model_.busy());
  // No status counts as not enrolled, so the button reads "Check service" until a status says
  // otherwise.
  const bool enrolled = status && status->runtime.enrolled;
  check_button_->setText(enrolled ? QStringLiteral("Check connection") : QStringLiteral("Check service"));
  check_button_->setEnabled(!model_.busy());
}

void AgentWindow::back_up_now() {
  // The button is already disabled for an empty list; this check keeps the rule for any other way
  // into this function and tells the user why nothing started.
  if (model_.sources().isEmpty()) {
    model_.set_error(QStringLiteral("Choose and save at least one folder first."));
    return;
  }
  // Saving comes first so that the backup works from the settings on the screen and not from those
  // the engine took earlier.
  model_.save_then_backup();
}

// A tick during an action is skipped, not queued; the next one tries again. The two false
// arguments keep this refresh quiet: it shows no errors and announces no finished backup.
void AgentWindow::refresh_tick() {
  if (!model_.busy()) model_.refresh(false, false);
}

void AgentWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window can be shown many times, but the model is started only on the first. The timer
  // starts each time and first fires after a full interval, so a reopened window begins with the
  // last known state.
  if (!started_) {
    started_ = true;
    model_.start();
  }
  timer_.start();
}

// Stops the regular refresh while nobody can see it. The connection to changed() remains, so
// results that arrive meanwhile still update the hidden widgets.
void AgentWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

}  // namespace vqx::app
