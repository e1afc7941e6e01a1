// The daemon's pass on a virtual clock, with the service contacts and the
// worker start replaced by scripted ones.
#include "agent/daemon/daemon_loop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <sstream>
#include <vector>

#include "agent/backup/backup_lock.h"
#include "config/agent_config.h"
#include "settings/agent_settings.h"
#include "state/state_directory.h"
#include "support/fake_processes.h"
#include "support/temp_dir.h"

namespace vqx::daemon {
namespace {

using std::chrono::seconds;

// One counter of whole seconds feeds both the monotonic and the wall clock, so they cannot drift
// apart. Time moves only through sleep_for.
class VirtualClock final : public Clock {
 public:
  Instant monotonic_now() override { return Instant{} + elapsed_; }
  UtcTime wall_now() override { return UtcTime{kWallStart + elapsed_.count(), 0}; }
  void sleep_for(std::chrono::nanoseconds duration) override {
    // The cast drops fractions, so a sleep shorter than a second does not move the clock.
    elapsed_ += std::chrono::duration_cast<seconds>(duration);
  }
  std::int64_t elapsed() const { return elapsed_.count(); }

  static constexpr std::int64_t kWallStart = 1'767'607'200;  // 2026-01-05T10:00:00Z

 private:
  seconds elapsed_{0};
};

// Plays both the fleet and the update steps for the loop and notes the virtual time of each report
// and control call. The time is noted before a scripted error is returned, so failed calls are
// recorded too.
class RecordingSteps final : public FleetSteps, public UpdateSteps {
 public:
  Result<void> worker_ended(const DaemonPaths&, int exit_status) override {
    ended.push_back(exit_status);
    return ok();
  }
  Result<StepOutcome> local_update_restart(const DaemonPaths&) override {
    if (restart_error) return *restart_error;
    return restart ? StepOutcome::RestartRequested : StepOutcome::Continue;
  }
  Result<StepOutcome> update_report(const DaemonPaths&) override {
    reports.push_back(clock->elapsed());
    if (report_error) return *report_error;
    return StepOutcome::Continue;
  }
  Result<void> fleet_control(const DaemonPaths&, WorkerSlot&) override {
    controls.push_back(clock->elapsed());
    if (control_error) return *control_error;
    return ok();
  }

  // Set in the fixture's SetUp; the report and control steps dereference it.
  VirtualClock* clock = nullptr;
  bool restart = false;
  std::optional<AgentError> restart_error;
  std::optional<AgentError> report_error;
  std::optional<AgentError> control_error;
  std::vector<int> ended;
  std::vector<std::int64_t> reports;
  std::vector<std::int64_t> controls;
};

// "dev_" and twenty letters: the byte sum of this id leaves 7 modulo 31.
constexpr std::string_view kJitter7Device = "dev_aaaaaaaaaaaaaaaaaaaj";

// Runs the real loop over a temporary state directory. A test prepares the files, calls start()
// once and then moves time with run_until(); both the files and the scripted flags may change
// between runs, as the loop meets them on a later pass.
class Daemon : public ::testing::Test {
 protected:
  void SetUp() override { steps_.clock = &clock_; }

  void enroll(std::string_view device_id = kJitter7Device) {
    AgentConfig config;
    config.device_id = std::string(device_id);
    config.tenant_id = "tenant";
    config.repository_id = "repository";
    config.api_origin = "https://api.example.test";
    config.connect_origin = "https://connect.example.test";
    config.service_key_id = "key";
    config.enrolled_at = "2026-01-05T09:00:00+00:00";
    ASSERT_TRUE(AgentConfig::save_atomic(StateDirectory(state_).config_file(), config).has_value());
  }

  void schedule_backups() {
    AgentSettings settings;
    settings.enabled = true;
    // The folder need not exist, because the spawned worker is a plain sleep and reads nothing.
    settings.sources = {"/nonexistent/documents"};
    ASSERT_TRUE(StateDirectory(state_).save(settings).has_value());
  }

  // Builds the loop with scripted contacts and a scripted worker start. The lambdas read
  // service_up_ and spawn_error_ when called, so a test can change them after start().
  DaemonLoop& start() {
    DaemonServices services;
    services.observe_connection = [this](const DaemonPaths&) -> Result<ConnectionObservation> {
      // Noted before the outcome is decided, so contacts_ lists attempts, successful or not.
      contacts_.push_back(clock_.elapsed());
      if (!service_up_) return AgentError::network("down");
      auto s = status();
      s.service_reachable = true;
      // The loop measures the wait to the next regular contact from this stored time. A status
      // without it counts as due on every pass.
      s.last_contact_at = format_rfc3339(clock_.wall_now());
      (void)StateDirectory(state_).save(s);
      return ConnectionObservation{1, "compatible"};
    };
    services.observe_public_service = [this](const DaemonPaths&) -> Result<std::string> {
      public_checks_.push_back(clock_.elapsed());
      if (!service_up_) return AgentError::network("down");
      auto s = status();
      s.service_reachable = true;
      s.last_contact_at = format_rfc3339(clock_.wall_now());
      (void)StateDirectory(state_).save(s);
      return std::string("compatible");
    };
    processes_.on_spawn = [this](const std::filesystem::path&,
                                 const std::vector<std::string>&) -> Result<ChildProcess> {
      ++spawned_;
      if (spawn_error_) return *spawn_error_;
      // A real child, so that the loop has an actual process to watch and reap. Sixty real seconds
      // far outlast a test that runs on virtual time.
      auto child = spawn_with_null_streams("/bin/sleep", {"60"});
      if (child.has_value()) worker_pid_ = child.value().pid();
      return child;
    };
    env_.use_clock(clock_).use_processes(processes_);
    // steps_ is passed twice, once for each of its two interfaces.
    loop_.emplace(DaemonPaths{state_, dir_ / "trust.json"}, env_, steps_, steps_, std::move(services), err_);
    return *loop_;
  }

  // Passes one virtual second apart until `until` seconds have gone by.
  void run_until(std::int64_t until) {
    // The end is exclusive: the last pass runs at until - 1 and the clock stops at until. To
    // include a pass at second 37, a test must ask for 38, hence the many "+ 1" below.
    while (clock_.elapsed() < until) {
      ASSERT_EQ(loop_->pass(), StepOutcome::Continue);
      clock_.sleep_for(seconds(1));
    }
  }

  // A missing or unreadable status file gives a default status, not a failure.
  AgentRuntimeStatus status() const {
    auto loaded = StateDirectory(state_).load_status();
    return loaded.has_value() ? loaded.value() : AgentRuntimeStatus{};
  }

  // Kills the worker and waits until it has really ended. Without the wait, the next pass could
  // still find it running and the test would depend on timing.
  void end_worker() {
    ASSERT_GT(worker_pid_, 0);
    ::kill(worker_pid_, SIGKILL);
    siginfo_t info{};
    // Wait for the end without reaping: the daemon does that.
    ::waitid(P_PID, static_cast<id_t>(worker_pid_), &info, WEXITED | WNOWAIT);
  }

  void TearDown() override {
    if (worker_pid_ > 0) ::kill(worker_pid_, SIGKILL);
  }

  test::TempDir dir_;
  std::filesystem::path state_ = dir_.path();
  VirtualClock clock_;
  test::FakeProcesses processes_;
  Env env_;
  RecordingSteps steps_;
  std::ostringstream err_;
  // Declared after the steps and the error stream it refers to, so it is destroyed before them.
  std::optional<DaemonLoop> loop_;
  bool service_up_ = true;
  std::optional<AgentError> spawn_error_;
  int spawned_ = 0;
  pid_t worker_pid_ = -1;
  std::vector<std::int64_t> contacts_;
  std::vector<std::int64_t> public_checks_;
};

TEST_F(Daemon, EnrolledDaemonContactsAtOnceThenEveryFourMinutes) {
  enroll();
  start();
  run_until(500);
  EXPECT_EQ(contacts_, (std::vector<std::int64_t>{0, 240, 480}));
  EXPECT_EQ(err_.str(), "");
}

TEST_F(Daemon, FailuresBackOffWithTheDeviceJitterAndASuccessResetsIt) {
  enroll();
  auto& loop = start();
  EXPECT_EQ(loop.jitter(), 7U);
  service_up_ = false;
  // The attempts at 0, 37, 104, 231, 478 and 725 are spaced by the back-off waits with jitter 7;
  // the extra second lets the pass at 725 run.
  run_until(37 + 67 + 127 + 247 + 247 + 1);
  EXPECT_EQ(contacts_, (std::vector<std::int64_t>{0, 37, 104, 231, 478, 725}));
  EXPECT_EQ(loop.failure_count(), 6U);
  EXPECT_EQ(status().state, "attention");
  EXPECT_EQ(status().message, "VQX could not reach or authenticate the connection service.");

  service_up_ = true;
  run_until(725 + 247 + 1);
  EXPECT_EQ(contacts_.back(), 972);
  EXPECT_EQ(loop.failure_count(), 0U);
  EXPECT_FALSE(loop.connection_deadline());

  service_up_ = false;
  run_until(972 + 240 + 1);  // the next regular contact fails
  // The wait is 37 seconds again, not 247: the success at 972 took the back-off to its beginning.
  run_until(1212 + 37 + 1);
  EXPECT_EQ(contacts_, (std::vector<std::int64_t>{0, 37, 104, 231, 478, 725, 972, 1212, 1249}));
}

TEST_F(Daemon, EachFailedHeartbeatIsPrinted) {
  enroll();
  start();
  service_up_ = false;
  run_until(38);
  const std::string line = "VQX Agent heartbeat: " + AgentError::network("down").display() + "\n";
  EXPECT_EQ(err_.str(), line + line);
}

TEST_F(Daemon, ControlStepRunsEveryIntervalWhileReachableAndEachContactPushesItAway) {
  enroll();  // jitter 7: a control interval of 9 seconds
  start();
  run_until(30);
  // Each step comes 9 seconds after the one before, starting from the contact at 0.
  EXPECT_EQ(steps_.reports, (std::vector<std::int64_t>{9, 18, 27}));
  EXPECT_EQ(steps_.controls, steps_.reports);

  run_until(240);
  steps_.controls.clear();
  run_until(260);  // the contact at 240 sets the next control step to 249
  // Without the push these would be 243 and 252, carrying on the multiples of 9.
  EXPECT_EQ(steps_.controls, (std::vector<std::int64_t>{249, 258}));
}

TEST_F(Daemon, ControlStepStaysOffWhileTheServiceIsUnreachable) {
  enroll();
  start();
  service_up_ = false;
  run_until(60);
  EXPECT_TRUE(steps_.controls.empty());
}

// The report at 9 fails, which starts the same back-off as a failed heartbeat: the next contact
// comes at 9 + 37 = 46. The report runs before fleet control, so the control step of that pass is
// skipped.
TEST_F(Daemon, ANetworkErrorOfTheReportStepIsAFailedContactAndSkipsFleetControl) {
  enroll();
  auto& loop = start();
  steps_.report_error = AgentError::network("report");
  run_until(10);
  EXPECT_EQ(steps_.reports, (std::vector<std::int64_t>{9}));
  EXPECT_TRUE(steps_.controls.empty());
  EXPECT_EQ(loop.failure_count(), 1U);
  EXPECT_EQ(status().state, "attention");
  EXPECT_EQ(err_.str(), "VQX Agent update completion: " + AgentError::network("report").display() + "\n");
  steps_.report_error.reset();
  run_until(9 + 37 + 1);
  EXPECT_EQ(contacts_, (std::vector<std::int64_t>{0, 46}));
}

// These kinds of error say nothing about the connection. The failure count stays 0, and fleet
// control still runs after the failed report.
TEST_F(Daemon, OtherErrorsOfTheControlStepArePrintedOnly) {
  enroll();
  auto& loop = start();
  steps_.report_error = AgentError::message("report");
  steps_.control_error = AgentError::protocol("control");
  run_until(10);
  EXPECT_EQ(steps_.controls, (std::vector<std::int64_t>{9}));
  EXPECT_EQ(loop.failure_count(), 0U);
  EXPECT_EQ(err_.str(), "VQX Agent update completion: " + AgentError::message("report").display() +
                            "\nVQX Agent fleet control: " + AgentError::protocol("control").display() + "\n");
}

// A status reply such as 503 counts against the connection just as a network error does, here from
// the second of the two control steps.
TEST_F(Daemon, AFleetControlServiceErrorIsAFailedContact) {
  enroll();
  auto& loop = start();
  steps_.control_error = AgentError::service_status(503, std::nullopt);
  run_until(10);
  EXPECT_EQ(loop.failure_count(), 1U);
  EXPECT_FALSE(status().service_reachable);
}

TEST_F(Daemon, AnUpdateRestartEndsTheDaemonWithSuccess) {
  enroll();
  auto& loop = start();
  run_until(3);
  // Has to be set before run(), since nothing else in this test asks the loop to end.
  steps_.restart = true;
  loop.run();  // returns
  EXPECT_EQ(contacts_, (std::vector<std::int64_t>{0}));
}

TEST_F(Daemon, ALocalRestartErrorIsPrintedAndThePassGoesOn) {
  enroll();
  start();
  steps_.restart_error = AgentError::message("restart");
  run_until(1);
  EXPECT_EQ(err_.str(), "VQX Agent local update restart: " + AgentError::message("restart").display() + "\n");
  EXPECT_EQ(contacts_.size(), 1U);
}

TEST_F(Daemon, ADueScheduleStartsOneWorkerAndAnotherOnlyAfterItEnds) {
  enroll();
  schedule_backups();
  auto& loop = start();
  run_until(5);
  EXPECT_EQ(spawned_, 1);
  EXPECT_TRUE(loop.worker().child);

  end_worker();
  ASSERT_EQ(loop.pass(), StepOutcome::Continue);
  // A worker killed by a signal has no exit code and is passed on as -1.
  EXPECT_EQ(steps_.ended, (std::vector<int>{-1}));
  EXPECT_EQ(spawned_, 2);  // still due: the same pass starts the next one
}

TEST_F(Daemon, NoWorkerStartsWhileTheStatusSaysActive) {
  enroll();
  schedule_backups();
  AgentRuntimeStatus s;
  s.active = true;
  ASSERT_TRUE(StateDirectory(state_).save(s).has_value());
  start();
  // No process holds the backup lock: the first pass repairs the status,
  // then the schedule may start a worker.
  run_until(1);
  // One pass did both, so the repair comes before the schedule is looked at.
  EXPECT_FALSE(status().active);
  EXPECT_EQ(spawned_, 1);
}

TEST_F(Daemon, ABackupOfAnotherProcessKeepsItsActiveStatusAndStartsNothing) {
  enroll();
  schedule_backups();
  AgentRuntimeStatus s;
  s.active = true;
  ASSERT_TRUE(StateDirectory(state_).save(s).has_value());
  // Must stay in scope to the end of the test. Once it closed, the next pass would treat the
  // backup as interrupted, as in the test above.
  const auto held = backup::try_backup_process_lock(state_);
  ASSERT_TRUE(held.has_value() && held.value().has_value());
  start();
  run_until(20);
  EXPECT_TRUE(status().active);
  EXPECT_EQ(spawned_, 0);
  EXPECT_EQ(contacts_, (std::vector<std::int64_t>{0, 15}));  // every 15 seconds while a backup runs
}

// A failed start has no back-off: two passes give two attempts and two identical reports.
TEST_F(Daemon, ASpawnErrorIsPrintedEveryPass) {
  enroll();
  schedule_backups();
  spawn_error_ = AgentError::io(ENOENT, {});
  start();
  run_until(2);
  // The fixed sentence, then the system's words for the cause (no call or path was named here).
  const std::string line =
      "VQX Agent scheduled backup: " + AgentError::io(ENOENT, {}).display() + "\n  No such file or directory\n";
  EXPECT_EQ(err_.str(), line + line);
}

TEST_F(Daemon, BadLocalSettingsArePrintedOnceAPass) {
  enroll();
  // Valid JSON but not valid settings. Mode 0600 keeps the file's permissions from being the
  // cause.
  test::write_file(StateDirectory(state_).settings_file(), "{}", 0600);
  start();
  run_until(1);
  const auto text = err_.str();
  EXPECT_EQ(text.rfind("VQX Agent local settings: ", 0), 0U) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(spawned_, 0);
}

TEST_F(Daemon, AnUnreadableStatusIsPrintedAtLivenessAndReplacedByAFailedContact) {
  enroll();
  test::write_file(StateDirectory(state_).status_file(), "not json", 0600);
  // The contact has to fail here, because the scripted success would write a status of its own.
  service_up_ = false;
  start();
  run_until(1);
  EXPECT_EQ(err_.str().rfind("VQX Agent backup liveness: ", 0), 0U) << err_.str();
  EXPECT_EQ(status().state, "attention");
}

TEST_F(Daemon, NotEnrolledDaemonAsksForEnrollmentAndChecksThePublicServiceEveryFourMinutes) {
  service_up_ = false;
  start();
  run_until(2);  // a failed check writes the connection message; every pass then asks for enrollment
  EXPECT_EQ(status().state, "setup-required");
  EXPECT_EQ(status().message, "Open VQX Agent to enroll this computer.");

  service_up_ = true;
  run_until(31);  // the retry at 30 reaches the service
  // One more pass, at 31, to act on the reachable status that the check at 30 stored.
  run_until(32);
  EXPECT_EQ(status().message, "VQX service is reachable. Open VQX Agent to enroll this computer.");
  run_until(300);
  // Without a configuration the jitter is 0, so the retry comes after exactly 30 seconds, and the
  // next check 240 seconds after the success at 30.
  EXPECT_EQ(public_checks_, (std::vector<std::int64_t>{0, 30, 270}));
  EXPECT_TRUE(contacts_.empty());
}

TEST_F(Daemon, FailedPublicChecksBackOffSilently) {
  service_up_ = false;
  start();
  run_until(31 + 61);
  // Waits of 30 and then 60 seconds. Unlike a failed heartbeat, a failed public check prints
  // nothing.
  EXPECT_EQ(public_checks_, (std::vector<std::int64_t>{0, 30, 90}));
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(status().message, "Open VQX Agent to enroll this computer.");
}

TEST_F(Daemon, RemovingTheConfigurationSwitchesToThePublicCheckAtOnce) {
  enroll();
  auto& loop = start();
  service_up_ = false;
  run_until(40);
  EXPECT_EQ(loop.jitter(), 7U);
  // The failures at 0 and 37 have set the next attempt to 104. The check at 40 below shows that
  // this deadline and the old jitter are dropped along with the enrollment.
  EXPECT_EQ(loop.failure_count(), 2U);

  std::filesystem::remove(StateDirectory(state_).config_file());
  service_up_ = true;
  run_until(41);
  EXPECT_FALSE(loop.enrolled());
  EXPECT_EQ(loop.jitter(), 0U);
  EXPECT_EQ(loop.failure_count(), 0U);
  EXPECT_EQ(public_checks_, (std::vector<std::int64_t>{40}));
  EXPECT_EQ(status().state, "setup-required");
  EXPECT_EQ(status().message, "Open VQX Agent to enroll this computer.");
}

TEST_F(Daemon, EnrollingUnderARunningDaemonContactsAtOnce) {
  auto& loop = start();
  run_until(10);
  // The public check at 0 succeeded, so the next one was not due until 240; enrolling does not
  // wait for it.
  enroll();
  run_until(11);
  EXPECT_TRUE(loop.enrolled());
  EXPECT_EQ(contacts_, (std::vector<std::int64_t>{10}));
}

}  // namespace
}  // namespace vqx::daemon
