// The window against a stand-in engine: which sections show in each stage,
// the enable rules of every action, the pickers, folder removal, the message
// cards, the refresh timer, and pictures of the main states.
#include "app/agent_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

#include "app/agent_model.h"
#include "app/app_shell.h"
#include "app/notification_center.h"
#include "recording_desktop.h"
#include "stub_engine.h"

namespace vqx::app {
namespace {

using test::ui_status_document;

// Drives the real window and model with clicks, typed keys and direct calls, while a stub plays
// the engine. A typical test stores the stub's ui-status answer, shows the window, which starts
// the model, and waits until finished_ has counted the runs it expects. It then reads widgets by
// object name, the model's values and the stub's list of calls. The count runs over the whole life
// of the fixture, so a wait for 3 means three runs since the start. The last tests put an AppShell
// around the same window.
constexpr int kDeadlineMs = 20000;

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(kMinimumWindowWidth, kMinimumWindowHeight);
  }
  // Shows the window (which starts the model) and waits for the first refresh.
  void show_with(const std::string& document) {
    stub_.answer("ui-status", document);
    window_.show();
    // A timeout here is a fatal failure, but it returns from this helper and not from the test
    // body that called it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished_.size() >= 1; }, kDeadlineMs));
  }
  template <typename T>
  T* find(const char* name) const {
    auto* widget = window_.findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QString text(const char* name) const { return find<QLabel>(name)->text(); }
  // isVisibleTo asks whether the widget would be visible if the window were, so the answer
  // reflects the section's own show or hide rule and not whether the window is on screen.
  bool shown(const char* name) const { return find<QWidget>(name)->isVisibleTo(&window_); }

  // Members are built in this order and destroyed in reverse. The model takes the stub's location,
  // the center and the desktop; the spy and the window take the model. Moving one above what it
  // uses would hand over an object that is not yet constructed.
  test::StubEngine stub_;
  NotificationCenter center_;
  test::RecordingDesktop desktop_;
  AgentModel model_{AgentRunner(stub_.location()), center_, desktop_};
  QSignalSpy finished_{&model_, &AgentModel::run_finished};
  AgentWindow window_{model_};
};

// An answer that cannot be decoded leaves the window without a status and raises no error card,
// unlike the oversized answer in the next test.
TEST_F(Window, WithoutAStatusItShowsTheRestoringStage) {
  EXPECT_EQ(window_.windowTitle(), "VQX Agent");
  EXPECT_EQ(window_.minimumSize(), QSize(720, 680));
  show_with("not a document");
  EXPECT_EQ(text("statusTitle"), "Checking status");
  EXPECT_EQ(text("statusMessage"), "Reading the local VQX Agent state…");
  EXPECT_EQ(text("versionBadgeText"), "Checking latest…");
  EXPECT_EQ(text("versionLine"), "VQX Agent 0.0.0-test");
  EXPECT_TRUE(shown("restoringGroup"));
  EXPECT_FALSE(shown("connectGroup"));
  EXPECT_FALSE(find<QPushButton>("backupButton")->isEnabled());
  EXPECT_EQ(find<QPushButton>("checkButton")->text(), "Check service");
  EXPECT_FALSE(shown("errorCard"));
  EXPECT_FALSE(shown("updateOffer"));
  QStringList rows;
  for (int i = 0; i < 9; ++i) {
    rows << window_.findChild<QLabel*>(QString("detailLabel%1").arg(i))->text() + "=" +
                window_.findChild<QLabel*>(QString("detailValue%1").arg(i))->text();
  }
  EXPECT_EQ(rows, QStringList({"Agent version=Checking…", "Service version=Legacy v1 service",
                               "Compatibility=Not checked yet",
                               "Latest compatible agent=Not advertised by legacy service",
                               "Online compatible targets=0", "Last contact=Not yet", "Last successful backup=Not yet",
                               "Last backup duration=Duration not available", "Latest backup result=Not yet"}));
}

TEST_F(Window, AValidStatusLargerThanTheApplicationReadsIsShownAsAnError) {
  std::string document = ui_status_document();
  // Position 1 is just behind the document's first character, where JSON allows blanks. The result
  // is kStatusOutputCap plus the document's own length, so it is over the cap whatever the stub's
  // document contains.
  document.insert(1, std::string(kStatusOutputCap, ' '));  // still valid JSON
  show_with(document);
  EXPECT_EQ(text("statusTitle"), "Checking status");
  EXPECT_TRUE(shown("errorCard"));
  EXPECT_EQ(text("errorCardText"), kStatusTooLarge);
}

TEST_F(Window, SetupRequiredOffersEnrollmentCountedAsTyped) {
  show_with(ui_status_document(R"("enrolled":false,"state":"setup-required","serviceReachable":true)"));
  EXPECT_FALSE(shown("restoringGroup"));
  EXPECT_TRUE(shown("connectGroup"));
  EXPECT_EQ(find<QLineEdit>("invitationField")->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(find<QPushButton>("backupButton")->isEnabled());
  auto* enroll = find<QPushButton>("enrollButton");
  auto* field = find<QLineEdit>("invitationField");
  QTest::keyClicks(field, QString(39, 'i'));
  EXPECT_FALSE(enroll->isEnabled());
  field->clear();
  // The length rule counts typed characters, blanks included: 39 letters leave the button
  // disabled, 40 spaces enable it. The content is judged on the click, which ends in the error
  // card without an engine run, so the stub has still seen just the first ui-status.
  QTest::keyClicks(field, QString(40, ' '));
  EXPECT_TRUE(enroll->isEnabled());
  QTest::mouseClick(enroll, Qt::LeftButton);
  EXPECT_TRUE(shown("errorCard"));
  EXPECT_EQ(text("errorCardText"), "Paste the complete one-time invitation from the target computer.");
  EXPECT_EQ(stub_.calls(), QStringList({"ui-status"}));
}

TEST_F(Window, EnrolledWithFoldersCanBackUpUnlessBusy) {
  show_with(ui_status_document());
  EXPECT_FALSE(shown("connectGroup"));
  EXPECT_EQ(find<QPushButton>("checkButton")->text(), "Check connection");
  auto* backup = find<QPushButton>("backupButton");
  EXPECT_TRUE(backup->isEnabled());
  // The hold has to come before the click: it keeps run-once unfinished, so the model stays busy
  // while the buttons are inspected.
  stub_.hold("run-once");
  QTest::mouseClick(find<QPushButton>("checkButton"), Qt::LeftButton);
  EXPECT_TRUE(model_.busy());
  for (const auto* name : {"backupButton", "saveButton", "checkButton", "installButton", "enrollButton"}) {
    EXPECT_FALSE(find<QPushButton>(name)->isEnabled()) << name;
  }
  EXPECT_TRUE(shown("busySpinner"));
  EXPECT_TRUE(find<QCheckBox>("scheduleSwitch")->isEnabled());  // edits stay possible
  // The timer does not refresh while an action runs.
  ASSERT_TRUE(QTest::qWaitFor([&] { return stub_.calls().contains("run-once"); }, kDeadlineMs));
  // Taken once the stub has seen run-once, so the size is 2: the first ui-status and run-once.
  // What mid(2) returns below came later, and a refresh started by the tick would show up there as
  // a second ui-status.
  const auto calls = stub_.calls().size();
  window_.refresh_tick();
  stub_.release("run-once");
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished_.size() >= 3; }, kDeadlineMs));
  EXPECT_EQ(stub_.calls().mid(calls), QStringList({"ui-status"}));  // the check's own refresh only
  EXPECT_FALSE(shown("busySpinner"));
  model_.set_sources({});
  EXPECT_FALSE(backup->isEnabled());
}

TEST_F(Window, TheTimerRefreshesWhileShownAndNotWhileHidden) {
  show_with(ui_status_document());
  EXPECT_TRUE(window_.refresh_timer_active());
  window_.refresh_tick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished_.size() >= 2; }, kDeadlineMs));
  window_.close();  // closing only hides the window
  EXPECT_FALSE(window_.refresh_timer_active());
}

TEST_F(Window, PickersOfferOnlyTheirChoicesAndKeepOtherValues) {
  // The three arguments fill separate groups of members: runtime values first, then the group with
  // the interval and the sources, then the one with the bandwidth and metered settings.
  show_with(ui_status_document({}, R"("intervalMinutes":90)", R"("bandwidthLimitKibPerSecond":777)"));
  auto* interval = find<QComboBox>("intervalPicker");
  QStringList labels;
  for (int i = 0; i < interval->count(); ++i) labels << interval->itemText(i);
  EXPECT_EQ(labels, QStringList({"15 minutes", "1 hour", "4 hours", "12 hours", "1 day"}));
  // 90 minutes is not among the five choices, so the picker has no selection. The model still
  // holds 90: showing a status must not round it to a choice.
  EXPECT_EQ(interval->currentIndex(), -1);
  EXPECT_EQ(model_.interval_minutes(), 90);
  auto* bandwidth = find<QComboBox>("bandwidthPicker");
  labels.clear();
  for (int i = 0; i < bandwidth->count(); ++i) labels << bandwidth->itemText(i);
  EXPECT_EQ(labels, QStringList({"Unlimited", "1 Mbps", "5 Mbps", "10 Mbps", "25 Mbps", "50 Mbps"}));
  EXPECT_EQ(bandwidth->currentIndex(), -1);
  // Emitting activated stands in for a user's pick, since setCurrentIndex would change the index
  // without sending that signal. Index 4 is 1 day, 24 × 60 = 1440 minutes. Index 3 is 10 Mbps,
  // counted as 10 × 1024 × 1024 bits, which divided by 8 and by 1024 gives 1280 KiB per second.
  interval->activated(4);
  bandwidth->activated(3);
  EXPECT_EQ(model_.interval_minutes(), 1440);
  EXPECT_EQ(model_.bandwidth_limit_kib_per_second(), 1280);
}

TEST_F(Window, AllowingMeteredNetworksNeedsAMeteredNetworkButKeepsItsValue) {
  // The stored permission survives while its switch is disabled: an unmetered network greys the
  // switch out but leaves it checked. Clicking the other switch changes the model, and the enabled
  // state follows at once.
  show_with(ui_status_document({}, {}, R"("currentNetworkMetered":false,"allowMeteredNetwork":true)"));
  auto* allow = find<QCheckBox>("allowMeteredSwitch");
  EXPECT_FALSE(allow->isEnabled());
  EXPECT_TRUE(allow->isChecked());
  find<QCheckBox>("meteredSwitch")->click();
  EXPECT_TRUE(model_.current_network_metered());
  EXPECT_TRUE(allow->isEnabled());
}

TEST_F(Window, RemovingAFolderListedTwiceRemovesBoth) {
  show_with(ui_status_document({}, R"("sources":["/a","/b","/a"])"));
  const auto buttons = window_.findChildren<QToolButton*>("removeFolderButton");
  ASSERT_EQ(buttons.size(), 3);
  // The first button belongs to the /a at index 0. Removal goes by path and not by position, so
  // the /a at index 2 goes as well and /b stays.
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  EXPECT_EQ(model_.sources(), QStringList({"/b"}));
  model_.set_sources({});
  // A widget released with deleteLater stays a child of the window until its DeferredDelete event
  // is handled, and no event loop is running here to do that. Sending those events first lets the
  // search below see the final tree.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window_.findChildren<QLabel*>("folderPath").isEmpty());
}

TEST_F(Window, MessageCardsShowEvenEmptyTextsAndDismiss) {
  show_with(ui_status_document());
  // The notice is an optional text: an empty string is a value and shows the card, while a missing
  // value hides it. Dismissing therefore has to reset the optional, not just empty the text.
  model_.set_notice(QString());
  EXPECT_TRUE(shown("noticeCard"));
  QTest::mouseClick(find<QToolButton>("noticeCardDismiss"), Qt::LeftButton);
  EXPECT_FALSE(model_.notice().has_value());
  EXPECT_FALSE(shown("noticeCard"));
  model_.set_sources({});
  QTest::mouseClick(find<QPushButton>("backupButton"), Qt::LeftButton);  // disabled: nothing happens
  EXPECT_FALSE(model_.error().has_value());
}

TEST_F(Window, ProgressShowsOnlyWhileActive) {
  const std::string progress =
      R"("backupProgress":{"bytesScanned":0,"bytesUploaded":0,"elapsedSeconds":3599,"filesScanned":0,)"
      R"("lastProgressAt":"2026-12-14T09:05:07Z","objectsPrepared":0,"objectsReused":6,"objectsUploaded":6,)"
      R"("phase":"uploading","resumedPreparation":false,"sourceCount":3,"sourceIndex":2,"totalBytes":0,)"
      R"("totalFiles":0,"totalObjects":10})";
  show_with(ui_status_document(R"("active":false,)" + progress));
  EXPECT_FALSE(find<QProgressBar>("progressBar")->isVisibleTo(&window_));
  stub_.answer("ui-status", ui_status_document(R"("active":true,"state":"backing-up",)" + progress));
  model_.refresh(false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished_.size() >= 2; }, kDeadlineMs));
  auto* bar = find<QProgressBar>("progressBar");
  EXPECT_TRUE(bar->isVisibleTo(&window_));
  // 6 uploaded and 6 reused make 12 of 10 objects, so the bar stops at its maximum while the text
  // below keeps the raw counts. The 3599 seconds are 59 × 60 + 59.
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(text("progressText"), "Folder 2/3 · 6/10 uploaded · 6 reused");
  EXPECT_EQ(text("elapsedTime"), "Elapsed time 59 min 59 sec");
  EXPECT_TRUE(text("lastProgress").startsWith("Last progress "));
  EXPECT_EQ(text("detailLabel7"), "Current backup elapsed");
}

TEST_F(Window, EngineTextIsNeverReadAsMarkup) {
  show_with(ui_status_document(R"("state":"attention","message":"<b>bold</b> & <a href='x'>link</a>")"));
  auto* message = find<QLabel>("statusMessage");
  // text() returns the string as it was set even when a label renders it as rich text, so the
  // format is the check that counts. QLabel's default, AutoText, would guess from the tags.
  EXPECT_EQ(message->textFormat(), Qt::PlainText);
  EXPECT_EQ(message->text(), "<b>bold</b> & <a href='x'>link</a>");
}

// Pictures of the main states, at the minimum width and the content's full
// height, for people to look at (VQX_SCREENSHOT_DIR, else the build folder).
class Screenshots : public Window {
 protected:
  void picture(const char* name) {
    QCoreApplication::processEvents();
    // The scroll area's content is grabbed instead of the window, so sections below the visible
    // part are in the picture too.
    auto* scroll = window_.findChild<QScrollArea*>();
    QWidget* content = scroll->widget();
    content->adjustSize();
    const QSize size(kMinimumWindowWidth, std::max(content->sizeHint().height(), kMinimumWindowHeight));
    content->resize(size);
    QCoreApplication::processEvents();
    const QString folder = qEnvironmentVariableIsSet("VQX_SCREENSHOT_DIR")
                               ? qEnvironmentVariable("VQX_SCREENSHOT_DIR")
                               : QStringLiteral(VQX_BINARY_DIR "/tests/app/screenshots");
    QDir().mkpath(folder);
    ASSERT_TRUE(content->grab().save(folder + "/" + name + ".png")) << name;
  }
};

TEST_F(Screenshots, MainStates) {
  const std::string setup = ui_status_document(
      R"("enrolled":false,"state":"setup-required","serviceReachable":true,"message":"VQX service is reachable. )"
      R"(Enter a one-time invitation to enroll this Mac.","authorizedTargets":0,"lastContactAt":null)",
      R"("sources":[])");
  // The figures fit together: 410 uploaded plus 120 reused are 530 of 840 objects, about 63
  // percent, and 754 seconds are the 12 min 34 sec from the attempt at 08:52:33 to the progress at
  // 09:05:07.
  const std::string backing_up = ui_status_document(
      R"("active":true,"state":"backing-up","message":"Backing up 2 configured folders.",)"
      R"("backupProgress":{"bytesScanned":0,"bytesUploaded":52428800,"elapsedSeconds":754,"filesScanned":1200,)"
      R"("lastProgressAt":"2026-12-14T09:05:07Z","objectsPrepared":840,"objectsReused":120,"objectsUploaded":410,)"
      R"("phase":"uploading","resumedPreparation":false,"sourceCount":2,"sourceIndex":1,"totalBytes":0,)"
      R"("totalFiles":1200,"totalObjects":840},"lastBackupAttemptAt":"2026-12-14T08:52:33Z")",
      R"("sources":["/home/alex/Documents","/home/alex/Pictures/Family photos 2019-2026 from the old laptop"])");
  const std::string recovery_ready = ui_status_document(
      R"("message":"2 configured folders completed with signed zero-error verification for non-empty data. Recovery )"
      R"(Ready.","lastBackupAt":"2026-12-14T09:11:40Z","lastBackupAttemptAt":"2026-12-14T08:52:33Z",)"
      R"("recoveryReady":true,"backupProgress":{"bytesScanned":0,"bytesUploaded":52428800,"elapsedSeconds":1147,)"
      R"("filesScanned":1200,"lastProgressAt":"2026-12-14T09:11:40Z","objectsPrepared":840,"objectsReused":120,)"
      R"("objectsUploaded":720,"phase":"completed","resumedPreparation":false,"sourceCount":2,"sourceIndex":2,)"
      R"("totalBytes":0,"totalFiles":1200,"totalObjects":840})",
      R"("sources":["/home/alex/Documents","/home/alex/Pictures/Family photos 2019-2026 from the old laptop"])");
  const std::string attention = ui_status_document(
      R"("state":"attention","message":"The last backup did not complete.","serviceReachable":false,)"
      R"("lastError":"VQX Agent could not reach the VQX service. Check the network connection.",)"
      R"("latestAgentVersion":"0.5.0","agentUpdateAvailable":true)");

  show_with("unreadable");
  picture("no-status");
  struct State {
    // Held as a pointer so the loop can recognize a state by the address of its document and give
    // two of them a step of their own.
    const std::string* document;
    const char* name;
  };
  for (const auto& state : {State{&setup, "setup-required"}, State{&backing_up, "backing-up"},
                            State{&recovery_ready, "recovery-ready"}, State{&attention, "attention"}}) {
    const auto before = finished_.size();
    stub_.answer("ui-status", *state.document);
    model_.set_notice(std::nullopt);
    if (state.document == &recovery_ready) {
      model_.refresh(false, true);
    } else {
      model_.refresh(false, false);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished_.size() > before; }, kDeadlineMs));
    if (state.document == &attention) {
      model_.set_error(QStringLiteral("VQX Agent: VQX could not reach the target computer."));
    }
    picture(state.name);
  }
}

}  // namespace
}  // namespace vqx::app

namespace vqx::app {
namespace {

TEST_F(Window, TheStatusMenuReopensTheSameWindowAndFollowsTheState) {
  // Built before the window is first shown, so the empty tint checked below is the one for a model
  // that has no status yet.
  AppShell shell(center_, window_);
  QStringList entries;
  for (auto* action : shell.menu().actions()) entries << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(entries, QStringList({"Open VQX Agent", "Check Connection", "-", "Quit VQX Agent"}));
  EXPECT_EQ(shell.menu().actions().last()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
  EXPECT_EQ(shell.tint(), "");

  show_with(ui_status_document(R"("state":"connected")"));
  EXPECT_EQ(shell.tint(), "green");
  window_.close();
  EXPECT_FALSE(window_.isVisible());
  shell.menu().actions().first()->trigger();
  EXPECT_TRUE(window_.isVisible());

  stub_.answer("ui-status", ui_status_document(R"("state":"paused")"));
  shell.menu().actions()[1]->trigger();  // Check Connection: a check, then its refresh
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished_.size() >= 3; }, kDeadlineMs));
  // mid(1) skips the ui-status of the first show. The exact list also proves that hiding and
  // reopening the window ran no engine command of its own.
  EXPECT_EQ(stub_.calls().mid(1), QStringList({"run-once", "ui-status"}));
  EXPECT_EQ(shell.tint(), "orange");
}

TEST_F(Window, WithoutAStatusAreaClosingTheWindowQuits) {
  // The expected quit depends on there being no tray from which the window could be reopened, so
  // the test stops here if the platform reports one.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // the offscreen platform has none
  AppShell shell(center_, window_);
  QSignalSpy quit(&shell, &AppShell::quit_requested);
  show_with(ui_status_document());
  EXPECT_EQ(quit.size(), 0);
  window_.close();
  EXPECT_EQ(quit.size(), 1);
}

}  // namespace
}  // namespace vqx::app
