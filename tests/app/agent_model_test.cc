// AgentModel against a stand-in engine: what each action runs and sends, the
// messages it leaves, the busy flag, the announcement rules and the
// in-process notifications.
#include "app/agent_model.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "app/notification_center.h"
#include "os/unique_fd.h"
#include "recording_desktop.h"
#include "stub_engine.h"

namespace vqx::app {
namespace {

using test::ui_status_document;

// An upper bound, not a delay: qWaitFor returns as soon as its condition holds, so the full time
// is spent only on a failure.
constexpr int kDeadlineMs = 20000;

// Wires a real AgentModel to a stub engine, a notification center and a recording desktop. The
// model is declared after what it is built from, and the spy after the model, so they are torn
// down in the reverse order. The spy exists before any test acts, so its size is the number of
// runs since the test began.
class Model : public ::testing::Test {
 protected:
  // Waits until `count` engine runs have come back in all.
  void settle(int count) {
    // `count` is a running total for the whole test, not the runs still to come; that is why the
    // numbers passed in grow. A timeout lists the engine calls made so far. Being an ASSERT in a
    // helper, it leaves settle() but not the test itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished_.size() >= count; }, kDeadlineMs))
        << stub_.calls().join(",").toStdString();
  }
  void answer_status(const std::string& runtime = {}, const std::string& settings = {},
                     const std::string& policy = {}) {
    // Each argument is a run of JSON members without braces for one part of the document; an empty
    // one leaves that part at the stub's defaults.
    stub_.answer("ui-status", ui_status_document(runtime, settings, policy));
  }
  void refresh(bool show_errors = false, bool announce = false) {
    // Counted before the call, so that exactly this refresh is waited for. Its end means that the
    // run came back; tests that need the decoded status or a message wait for that as well.
    const auto before = finished_.size();
    model_.refresh(show_errors, announce);
    settle(before + 1);
  }

  test::StubEngine stub_;
  NotificationCenter center_;
  test::RecordingDesktop desktop_;
  AgentModel model_{AgentRunner(stub_.location()), center_, desktop_};
  QSignalSpy finished_{&model_, &AgentModel::run_finished};
};

TEST_F(Model, RefreshCopiesTheEnginesSettingsAndPostsTheState) {
  // Attached before the refresh, or the post would be missed.
  QSignalSpy posted(&center_, &NotificationCenter::posted);
  answer_status(R"("state":"attention")", R"("sources":["/b","/a"],"intervalMinutes":90,"enabled":false)",
                R"("paused":true,"bandwidthLimitKibPerSecond":640,"currentNetworkMetered":true)");
  refresh();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model_.status().has_value(); }, kDeadlineMs));
  // Shown in the engine's order: "/b" stays before "/a", although the model sorts when it merges
  // folders.
  EXPECT_EQ(model_.sources(), QStringList({"/b", "/a"}));
  EXPECT_EQ(model_.interval_minutes(), 90);
  EXPECT_FALSE(model_.schedule_enabled());
  // The test sets no exclusions, so these are the stub document's own, joined into the text that
  // the user edits.
  EXPECT_EQ(model_.exclusion_text(), ".DS_Store, .Trashes");
  EXPECT_TRUE(model_.transfers_paused());
  EXPECT_EQ(model_.bandwidth_limit_kib_per_second(), 640);
  EXPECT_TRUE(model_.current_network_metered());
  ASSERT_EQ(posted.size(), 1);
  EXPECT_EQ(posted[0][0].toString(), kStatusNotification);
  // The post carries the state alone, not the whole status.
  EXPECT_EQ(posted[0][1].toMap(), QVariantMap({{"state", "attention"}}));
}

TEST_F(Model, AFailedOrUnreadableRefreshKeepsTheLastStatus) {
  answer_status();
  refresh();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model_.status().has_value(); }, kDeadlineMs));
  // Valid JSON and a successful exit, but not a status document. The silent refresh keeps quiet
  // about it; the one asked to show errors reports it.
  stub_.answer("ui-status", "{\"schema\":1}");
  refresh(false);
  EXPECT_FALSE(model_.error().has_value());
  refresh(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model_.error().has_value(); }, kDeadlineMs));
  EXPECT_EQ(*model_.error(), "VQX Agent returned an unreadable local status.");
  EXPECT_TRUE(model_.status().has_value());
  stub_.answer("ui-status", "", 1, "VQX Agent: settings are unsafe\n");
  refresh(true);
  // Waits for the exact text: an error is already set from the step before, so has_value() would
  // be true at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model_.error() == QString("VQX Agent: settings are unsafe"); }, kDeadlineMs));
  EXPECT_TRUE(model_.status().has_value());
}

// A file of /proc, or nothing once its process has gone (reading it then
// fails, which the streams of the standard library report by throwing).
std::string proc_file(const std::filesystem::path& path) {
  vqx::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while (fd.valid() && (n = ::read(fd.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  // A failed read discards what was gathered so far, so callers never parse half a file. A file
  // that could not be opened skips the loop and gives the empty text as well.
  return n < 0 ? std::string() : text;
}

// The engine processes this process runs now: its children whose command
// line runs `program` (the shell's own subshells are the engine's children).
int running_engines(const std::filesystem::path& program) {
  int count = 0;
  std::error_code error;
  // With the error code, a /proc that cannot be opened gives no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;  // not a process
    const std::string stat = proc_file(entry.path() / "stat");
    // The second field is the command name in parentheses and may itself hold spaces or
    // parentheses, so the last ')' ends it. For "42 (a) b) S 7" the text two places further on is
    // "S 7": the state, then the parent.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long parent = 0;
    fields >> state >> parent;
    // A process that has exited but was not yet collected stays listed as "Z"; it no longer counts
    // as running.
    if (parent != ::getpid() || state == "Z") continue;
    std::istringstream command_line(proc_file(entry.path() / "cmdline"));
    std::string shell;
    std::string script;
    // The arguments in cmdline are separated by null bytes. A script started through its
    // interpreter shows the interpreter first and itself second, so both places are compared.
    std::getline(command_line, shell, '\0');
    std::getline(command_line, script, '\0');
    if (shell == program.string() || script == program.string()) ++count;
  }
  return count;
}

TEST_F(Model, AnEngineThatNeverAnswersHoldsOneProcessAtATimeAndIsReported) {
  stub_.hold("ui-status");
  AgentRunner runner(stub_.location());
  // Set before the model receives the runner. It is short so that two runs can time out quickly.
  runner.set_time_limit(std::chrono::milliseconds(700));
  AgentModel model(runner, center_, desktop_);
  QSignalSpy finished(&model, &AgentModel::run_finished);
  // Ticks of the window's timer (and the status menu) keep asking meanwhile.
  int most = 0;
  // Two finished runs show that polling starts a fresh engine after a timeout. With a 700 ms limit
  // and a 50 ms wait, roughly fourteen refreshes fall into one run, and they must not pile up
  // processes.
  while (finished.size() < 2) {
    model.refresh(false, false);
    // Sampled straight after the refresh, the moment at which a second process would show.
    most = std::max(most, running_engines(stub_.program()));
    QTest::qWait(50);
  }
  most = std::max(most, running_engines(stub_.program()));
  // Exactly one: two would mean overlapping runs, and zero that the count never saw the engine at
  // all.
  EXPECT_EQ(most, 1);
  EXPECT_EQ(model.error(), kEngineTimedOut);  // though the refresh was a silent one
  EXPECT_FALSE(model.status().has_value());
  stub_.release("ui-status");
  // Waits until no engine process is left, so none outlives the stub it belongs to.
  ASSERT_TRUE(QTest::qWaitFor([&] { return running_engines(stub_.program()) == 0; }, kDeadlineMs));
}

TEST_F(Model, WithoutAnEngineEveryActionSaysItIsNotInstalled) {
  NotificationCenter center;
  test::RecordingDesktop desktop;
  // A model of its own, because the fixture's one has a stub engine that can be started.
  AgentModel model(AgentRunner({"/nonexistent/vqx-agent", "/tmp", "/tmp/state"}), center, desktop);
  model.refresh(true, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.error().has_value(); }, kDeadlineMs));
  EXPECT_EQ(*model.error(), kEngineNotInstalled);
  // Cleared so that the next wait ends on a new message and not on the one from the refresh.
  model.set_error(std::nullopt);
  model.check_connection();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.error().has_value() && !model.busy(); }, kDeadlineMs));
  EXPECT_EQ(*model.error(), kEngineNotInstalled);
  EXPECT_FALSE(model.status().has_value());
}

TEST_F(Model, AnnouncesANewBackupExactlyOnce) {
  answer_status(R"("lastBackupAt":"2026-12-14T09:00:00Z","recoveryReady":true)");
  refresh();  // the first refresh after launch never announces
  EXPECT_TRUE(desktop_.notifications.empty());
  // The same backup time as before, so there is nothing new to announce.
  refresh();
  EXPECT_TRUE(desktop_.notifications.empty());
  answer_status(R"("lastBackupAt":"2026-12-14T10:00:00Z","recoveryReady":true)");
  refresh();
  ASSERT_TRUE(QTest::qWaitFor([&] { return desktop_.notifications.size() == 1; }, kDeadlineMs));
  // The time that was just announced, reported again: the count has to stay at one.
  refresh();
  EXPECT_EQ(desktop_.notifications.size(), 1u);
  // The explicit request announces even though the backup time has not changed.
  refresh(false, true);  // asked for after a backup started here
  ASSERT_TRUE(QTest::qWaitFor([&] { return desktop_.notifications.size() == 2; }, kDeadlineMs));
  EXPECT_EQ(desktop_.notifications[0].first, "VQX backup Recovery Ready");
  EXPECT_EQ(desktop_.notifications[0].second,
            "The authorized target returned signed zero-error verification for non-empty data.");
  // The window shows the same sentence as the desktop notification.
  EXPECT_EQ(model_.notice(), desktop_.notifications[0].second);
}

TEST_F(Model, TheAnnouncementFollowsRecoveryReadyAndCutsTheBody) {
  // Longer than the limit on purpose: in the "null" case 400 characters come out as 300. The other
  // two cases have fixed texts and ignore the message.
  const std::string long_message(400, 'm');
  struct Case {
    std::string recovery;
    QString title;
    QString body;
  };
  for (const auto& c : std::vector<Case>{
           {"null", "VQX backup completed", QString(300, 'm')},
           {"false", "VQX empty backup completed",
            "The target verified this run with zero errors, but no files were present after exclusions."},
           {"true", "VQX backup Recovery Ready",
            "The authorized target returned signed zero-error verification for non-empty data."}}) {
    // Each case counts from zero. All three use the same backup time, so it is the explicit
    // request that makes each one announce.
    desktop_.notifications.clear();
    answer_status(R"("message":")" + long_message + R"(","lastBackupAt":"2026-12-14T09:00:00Z","recoveryReady":)" +
                  c.recovery);
    refresh(false, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop_.notifications.size() == 1; }, kDeadlineMs)) << c.recovery;
    EXPECT_EQ(desktop_.notifications[0].first, c.title);
    EXPECT_EQ(desktop_.notifications[0].second, c.body);
  }
}

TEST_F(Model, ExclusionsAreSplitTrimmedDeduplicatedAndSorted) {
  model_.set_exclusion_text(" *.tmp , node_modules,, .DS_Store ,*.tmp\n");
  // Traced: trimming gives "*.tmp", "node_modules", an empty item, ".DS_Store" and "*.tmp" again.
  // The empty one and the repeat drop out, and sorting by character code puts '*' before '.'
  // before 'n'.
  EXPECT_EQ(model_.parsed_exclusions(), QStringList({"*.tmp", ".DS_Store", "node_modules"}));
}

TEST_F(Model, AShortInvitationIsRefusedWithoutRunningTheEngine) {
  // 39 characters after trimming, one short of the minimum, but 44 with the white space around
  // them: the length has to be taken after trimming.
  model_.set_invitation("  \n" + QString(39, 'i') + " \n");
  model_.enroll();
  EXPECT_EQ(model_.error(), QString("Paste the complete one-time invitation from the target computer."));
  // A refusal leaves the field exactly as typed, white space included, so the user can complete
  // it.
  EXPECT_EQ(model_.invitation(), "  \n" + QString(39, 'i') + " \n");
  EXPECT_TRUE(stub_.calls().isEmpty());
  // Long enough as typed, but empty once trimmed.
  model_.set_invitation(QString(40, ' '));
  model_.enroll();
  EXPECT_EQ(model_.error(), QString("Paste the complete one-time invitation from the target computer."));
  EXPECT_TRUE(stub_.calls().isEmpty());
}

TEST_F(Model, EnrollmentSendsTheTrimmedInvitationAndThenChecksTheConnection) {
  answer_status();
  // Exactly the shortest length that is accepted.
  const QString invitation(40, 'v');
  model_.set_invitation("\n " + invitation + "\t\n");
  model_.enroll();
  EXPECT_EQ(model_.invitation(), "");  // emptied before the engine starts
  EXPECT_TRUE(model_.busy());
  settle(3);  // enroll, run-once or check-service, ui-status
  // The invitation travels on standard input, ended by a line break, and not among the arguments,
  // which other processes could read.
  EXPECT_EQ(stub_.recorded("enroll", "in"), invitation.toStdString() + "\n");
  EXPECT_EQ(stub_.arguments("enroll").mid(0, 2), QStringList({"enroll", "--invitation-stdin"}));
  // The model has no status when enrollment ends, so the follow-up is check-service and not
  // run-once.
  EXPECT_EQ(stub_.calls(), QStringList({"enroll", "check-service", "ui-status"}));
  EXPECT_EQ(model_.notice(), QString(""));  // check-service printed nothing
}

TEST_F(Model, AFailedEnrollmentKeepsTheTrimmedInvitationAndItsError) {
  answer_status(R"("enrolled":false,"state":"setup-required")");
  stub_.answer("enroll", "", 1, "VQX Agent: The invitation has expired.\n");
  const QString invitation(45, 'v');
  model_.set_invitation("  " + invitation + "\n");
  model_.enroll();
  settle(2);  // enroll, ui-status
  // The field was emptied at the start; a failure puts the invitation back in its trimmed form, so
  // the user need not paste it again.
  EXPECT_EQ(model_.invitation(), invitation);
  EXPECT_EQ(model_.error(), QString("Enrollment failed. VQX Agent: The invitation has expired."));
  EXPECT_TRUE(model_.status().has_value());  // the follow-up refresh kept the message
}

TEST_F(Model, ConnectionChecksPickTheirCommandAndKeepAFailure) {
  model_.check_connection();
  // The check and the status refresh that follows it.
  settle(2);
  EXPECT_EQ(stub_.calls().first(), "check-service");  // no status yet
  answer_status();
  refresh();
  stub_.answer("run-once", "VQX service is reachable.\n");
  model_.check_connection();
  // Two runs from the first check, one from the refresh and two from this check make five, so the
  // calls at index 3 and 4 are the new ones.
  settle(5);
  EXPECT_EQ(stub_.calls().mid(3), QStringList({"run-once", "ui-status"}));
  EXPECT_EQ(model_.notice(), QString("VQX service is reachable."));
  // A failure that prints nothing still has to leave a message, so the general one is used.
  stub_.answer("run-once", "", 1, "");
  model_.check_connection();
  settle(7);
  EXPECT_EQ(model_.error(), QString("VQX Agent could not complete that operation."));
}

TEST_F(Model, ACheckRequestFromTheMenuRunsACheckOnceStarted) {
  answer_status();
  // Posted before start(): the model is not listening yet, and the request is not kept for later.
  center_.post(kCheckRequestNotification);
  EXPECT_TRUE(stub_.calls().isEmpty());
  model_.start();
  // The second start has to change nothing: one permission request and, as the full call list
  // shows, a single opening refresh.
  model_.start();
  settle(1);
  EXPECT_EQ(desktop_.permission_requests, 1);
  center_.post(kCheckRequestNotification);
  // The opening refresh plus the requested check and its own refresh.
  settle(3);
  EXPECT_EQ(stub_.calls(), QStringList({"ui-status", "run-once", "ui-status"}));
}

TEST_F(Model, SavingSendsBothDocumentsAndResetsRetriesAndThePreferredTarget) {
  answer_status({}, {}, R"("preferredTargetDeviceId":"dev-1","retryAttempts":9,"allowMeteredNetwork":true)");
  refresh();
  model_.set_exclusion_text("b, a, b");
  model_.save();
  // One run for the refresh above and three for the save.
  settle(4);
  EXPECT_EQ(stub_.calls().mid(1), QStringList({"configure", "configure-transfer", "ui-status"}));
  // The interval and the source come from the loaded status; the exclusions are the edited text,
  // sorted and without the repeat.
  EXPECT_EQ(stub_.recorded("configure", "in"),
            R"({"enabled":true,"exclusions":["a","b"],"intervalMinutes":240,"schema":"vqx.agent-settings.v1","sources":["/data/docs"]})");
  // The metered setting is carried over from the engine's policy, while nine retries go back to
  // three and the preferred target is left out.
  EXPECT_EQ(stub_.recorded("configure-transfer", "in"),
            R"({"allowMeteredNetwork":true,"bandwidthLimitKibPerSecond":0,"currentNetworkMetered":false,"paused":false,"retryAttempts":3,"schema":"vqx.agent-transfer-policy.v1"})");
  EXPECT_EQ(model_.notice(), QString("Folders, schedule, and network policy saved."));
}

TEST_F(Model, AFailedStepStopsTheChain) {
  answer_status();
  refresh();
  stub_.answer("configure-transfer", "", 1, "VQX Agent: policy refused");
  model_.save_then_backup();
  settle(3);
  // The refused second step ends the chain: no backup starts, and unlike a failed backup it is not
  // followed by a status refresh.
  EXPECT_EQ(stub_.calls().mid(1), QStringList({"configure", "configure-transfer"}));
  EXPECT_EQ(model_.error(), QString("VQX Agent: policy refused"));
  // The notice about saving belongs to the whole save, so the successful first half must not leave
  // it behind.
  EXPECT_FALSE(model_.notice().has_value());
}

TEST_F(Model, BackupFailureIsKeptAcrossItsRefresh) {
  answer_status();
  refresh();
  stub_.answer("backup-all", "", 1, "VQX Agent: The target is offline.");
  model_.save_then_backup();
  // One earlier run and four from the chain: the status is fetched again even after a failed
  // backup, and that refresh must not wipe the error.
  settle(5);
  EXPECT_EQ(stub_.calls().mid(1), QStringList({"configure", "configure-transfer", "backup-all", "ui-status"}));
  EXPECT_EQ(model_.error(), QString("VQX Agent: The target is offline."));
}

TEST_F(Model, InstallUpdateShowsTheEnginesAnswerOrItsOwn) {
  model_.install_update();
  settle(1);
  // The stub printed nothing, so the model supplies its own sentence; output from the engine takes
  // its place further down.
  EXPECT_EQ(model_.notice(), QString("The verified VQX Agent update was installed."));
  stub_.answer("autonomous-update", "Installed 0.5.0\n");
  model_.install_update();
  settle(2);
  EXPECT_EQ(model_.notice(), QString("Installed 0.5.0"));
  EXPECT_EQ(stub_.arguments("autonomous-update").mid(1, 1), QStringList({"--state"}));
}

TEST_F(Model, FoldersAreMergedSortedAndRemovedEverywhere) {
  model_.set_sources({"/b", "/a", "/b"});
  desktop_.next_choice = QStringList({"/c", "/a"});
  model_.add_folders();
  EXPECT_EQ(model_.sources(), QStringList({"/a", "/b", "/c"}));
  // An empty choice stands for a dialog closed without picking a folder; the list has to stay as
  // it is.
  desktop_.next_choice.reset();
  model_.add_folders();
  EXPECT_EQ(model_.sources(), QStringList({"/a", "/b", "/c"}));
  model_.set_sources({"/b", "/a", "/b"});
  // The list holds "/b" twice, and both entries have to go.
  model_.remove_folder("/b");
  EXPECT_EQ(model_.sources(), QStringList({"/a"}));
  EXPECT_TRUE(stub_.calls().isEmpty());  // nothing reaches the engine until saved
}

TEST_F(Model, FileAccessNamesUnreadableFoldersAndOpensTheFirstParent) {
  // Real folders, because the check looks at the file system and not at the engine.
  vqx::test::TempDir dir;
  std::filesystem::create_directories(dir / "open");
  const QString open = QString::fromStdString((dir / "open").string());
  model_.set_sources({open});
  model_.open_full_disk_access();
  EXPECT_EQ(model_.notice(), QString("Your user account can read every selected folder."));
  EXPECT_TRUE(desktop_.opened.empty());
  // A folder that went away cannot be read either (and works the same for root).
  const QString gone = QString::fromStdString((dir / "gone" / "inner").string());
  // A readable folder beside an unreadable one: the message names just the second.
  model_.set_sources({open, gone});
  model_.open_full_disk_access();
  EXPECT_EQ(model_.notice(), "Your user account cannot read these folders, so VQX cannot protect them: " + gone);
  ASSERT_EQ(desktop_.opened.size(), 1u);
  // The folder's direct parent is opened, even though "gone" does not exist here either.
  EXPECT_EQ(desktop_.opened[0], QUrl::fromLocalFile(QString::fromStdString((dir / "gone").string())));
}

TEST(PresentableError, PrefersStandardErrorAndCutsTo500Characters) {
  // The first field is standard output and the second standard error; output is used when the
  // error text is empty.
  EXPECT_EQ(AgentModel::presentable_error({"out", "err", false}), "err");
  EXPECT_EQ(AgentModel::presentable_error({"out", "", false}), "out");
  EXPECT_EQ(AgentModel::presentable_error({"", "", false}), "VQX Agent could not complete that operation.");
  // A plain cut at 500 characters, with no mark for the missing rest.
  EXPECT_EQ(AgentModel::presentable_error({"", QString(600, 'x'), false}), QString(500, 'x'));
}

}  // namespace
}  // namespace vqx::app
