// The updater service as a child process on private paths (updater_fixture.h),
// one request per test, and the restart coordinator driving recording stubs.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <atomic>
#include <thread>

#include "product/system_layout.h"
#include "updater/updater_fixture.h"

namespace vqx::updater {
namespace {

// A success ends the service: once it has answered "installed" it exits with 0, takes its socket
// along and leaves staging empty. A refusal does not, as tests further down send several requests
// to one process.
TEST_F(UpdaterService, InstallsAVerifiedNewerReleaseAnswersAndEnds) {
  start(kNewer, digest_of(packages_->newer));
  const auto package = offered(packages_->newer);
  EXPECT_EQ(ask_install(package),
            R"({"failureReason":null,"message":"VQX Agent update installed and verified.",)"
            R"("schema":"vqx.privileged-update-response.v1","status":"installed","verifiedVersion":"0.4.13"})");
  // The answer arrives before the process has ended, so the checks on the socket and staging
  // folder wait for the exit.
  EXPECT_EQ(wait_for_exit(std::chrono::seconds(20)), 0);
  EXPECT_FALSE(std::filesystem::exists(socket_));
  EXPECT_EQ(test::installed_package_version(root_), "0.4.13");
  EXPECT_TRUE(std::filesystem::is_empty(staging_));
  EXPECT_TRUE(std::filesystem::exists(package));  // the requester's file is never touched
}

// The release comes from the signed catalog that the test service publishes,
// read by the updater itself with the engine's client.
TEST_F(UpdaterService, InstallsTheReleaseTheSignedCatalogNames) {
  // The updater fetches the catalog from the release host fixed in the build, and the local test
  // service can only play that host when it is 127.0.0.1.
  if (build::kReleaseHost != "127.0.0.1") GTEST_SKIP() << "this build's release host is not loopback";
  serve_release(packages_->newer, kNewer);
  // No version or digest is handed over here, unlike in most tests, which leaves the published
  // catalog as the source of both.
  start({}, {});
  EXPECT_EQ(ask_install(offered(packages_->newer)),
            R"({"failureReason":null,"message":"VQX Agent update installed and verified.",)"
            R"("schema":"vqx.privileged-update-response.v1","status":"installed","verifiedVersion":"0.4.13"})");
  EXPECT_EQ(wait_for_exit(std::chrono::seconds(20)), 0);
  EXPECT_EQ(test::installed_package_version(root_), "0.4.13");
}

// A package other than the one the catalog lists, or no catalog at all:
// nothing is installed.
TEST_F(UpdaterService, RefusesWhatTheSignedCatalogDoesNotList) {
  if (build::kReleaseHost != "127.0.0.1") GTEST_SKIP() << "this build's release host is not loopback";
  // Started directly, without serve_release, so no release has been published when the updater
  // asks for one. The second half publishes a release and starts a fresh updater.
  service_ = std::make_unique<vqx::test::TestServiceProcess>(vqx::test::service_in(dir_ / "service"));
  start({}, {});
  EXPECT_EQ(ask_install(offered(packages_->newer)), rejected("Updater release metadata is unavailable."));
  stop();
  service_.reset();
  serve_release(packages_->newer, kNewer);
  start({}, {});
  // The published digest is that of `newer`. This package carries the same release under another
  // signature, and the answer names the listing because the digest is compared before the
  // signature is looked at.
  EXPECT_EQ(ask_install(offered(packages_->newer_by_other)),
            rejected("Updater rejected an unlisted or non-forward package."));
  expect_nothing_installed();
}

// One process answers all five requests, so each refusal also shows that the one before it did not
// end the service.
TEST_F(UpdaterService, RefusesUnsafePathsAndGoesOnServing) {
  start(kNewer, digest_of(packages_->newer));
  const std::string unsafe = "Updater package path or permissions are unsafe.";
  // The path ends exactly as a valid one does, so what rules it out is the place where the folder
  // lies.
  const auto outside = dir_ / "elsewhere/.local/state" / std::string(build::kAgentIdentifier) / "updates/VQX-Agent-0.4.13.deb";
  std::filesystem::create_directories(outside.parent_path());
  std::filesystem::copy_file(packages_->newer, outside);
  EXPECT_EQ(ask_install(outside), rejected(unsafe));
  EXPECT_EQ(ask_install(offered(packages_->newer, "VQX-Agent-0.4.13")), rejected(unsafe));
  // The target would pass on its own; it is the link as the last name of the path that is refused.
  std::filesystem::create_symlink(offered(packages_->newer), updates_ / "VQX-Agent-link.deb");
  EXPECT_EQ(ask_install(updates_ / "VQX-Agent-link.deb"), rejected(unsafe));
  const auto shared = offered(packages_->newer, "VQX-Agent-shared.deb");
  // Mode 0660 adds the group write bit (0020), which is enough for a refusal even though the
  // file's name, place and bytes are good.
  std::filesystem::permissions(shared, std::filesystem::perms(0660));
  EXPECT_EQ(ask_install(shared), rejected(unsafe));
  // This one fails while the request is parsed, before there is any path to check.
  EXPECT_EQ(ask(R"({"schema":"vqx.privileged-update-request.v1"})"), rejected("Updater package path is missing."));
  expect_nothing_installed();
}

TEST_F(UpdaterService, RefusesWhatTheSignedReleaseDoesNotAllow) {
  struct Case {
    // The first three fields describe the release the updater is started with; `package` is what
    // the client then offers, and `reason` is the exact text expected back.
    std::string version, sha256, minimum;
    std::filesystem::path package;
    std::string reason;
  } cases[] = {
      // Bytes other than the catalog's (a package swapped after it was checked).
      {std::string(kNewer), digest_of(packages_->newer), "0.4.0", packages_->newer_by_other,
       "Updater rejected an unlisted or non-forward package."},
      // The catalog spells the right digest in upper case.
      {std::string(kNewer), [] {
         // Digests are compared as text, and the updater's own are lower case, so "AB" in the
         // catalog does not match a computed "ab" although both name the same bytes.
         std::string upper = digest_of(packages_->newer);
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }(), "0.4.0", packages_->newer, "Updater rejected an unlisted or non-forward package."},
      {std::string(build::kAgentVersion), digest_of(packages_->current), "0.4.0", packages_->current,
       "Updater rejected an update that is not newer than the installed Agent engine."},
      {std::string(kNewer), digest_of(packages_->newer), "0.4.13", packages_->newer,
       "Updater rejected an update that is not newer than the installed Agent engine."},
      {"1.0.0-rc.1", digest_of(packages_->candidate), "0.4.0", packages_->candidate,
       "Updater rejected unsupported signed release version metadata."},
      {std::string(kNewer), digest_of(packages_->newer_by_other), "0.4.0", packages_->newer_by_other,
       "Updater rejected the package signature."},
  };
  // The cases also pin the order of the checks: the first package has a foreign signature too, yet
  // is refused as unlisted. With everything else as in a good request, raising the minimum from
  // 0.4.0 to 0.4.13 is refused with the same text as offering kAgentVersion again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason + " " + c.version);
    // The release is given at start, so each case needs an updater of its own, stopped again
    // before the next one begins.
    start(c.version, c.sha256, c.minimum);
    EXPECT_EQ(ask_install(offered(c.package)), rejected(c.reason));
    stop();
    expect_nothing_installed();
  }
}

TEST_F(UpdaterService, RefusesATamperedArchiveThroughItsSignature) {
  std::string bytes = vqx::test::read_file(packages_->newer);
  // Flips the lowest bit of one byte, 100 bytes before the end, so the archive keeps its size and
  // differs in a single bit.
  bytes[bytes.size() - 100] ^= 0x01;
  vqx::test::write_file(dir_ / "tampered.deb", bytes, 0600);
  // The digest is taken from the tampered file itself. That lets it through the listing check, and
  // only the signature is left to refuse it.
  start(kNewer, digest_of(dir_ / "tampered.deb"));
  EXPECT_EQ(ask_install(offered(dir_ / "tampered.deb")), rejected("Updater rejected the package signature."));
  expect_nothing_installed();
}

TEST_F(UpdaterService, RefusesWhenTheInstalledEngineWasChanged) {
  const auto engine = root_ / "usr/lib/vqx-agent/vqx-agent";
  // The replacement is a script that prints a version line like an engine's and has the ordinary
  // mode 0755, so neither its output nor its permissions give it away and the signature has to.
  vqx::test::write_file(engine, "#!/bin/sh\necho \"VQX Agent 0.4.12-beta.1 (beta, Debian x86-64)\"\n#\n", 0755);
  start(kNewer, digest_of(packages_->newer));
  EXPECT_EQ(ask_install(offered(packages_->newer)),
            rejected("Updater could not verify the installed Agent engine signature."));
  // The content is still the changed script, but group write now decides the answer: ownership and
  // permissions are checked before the signature. The same updater sees the new mode, so the
  // engine is examined again for each request.
  std::filesystem::permissions(engine, std::filesystem::perms(0775));
  EXPECT_EQ(ask_install(offered(packages_->newer)),
            rejected("Installed Agent engine ownership or permissions are unsafe."));
}

TEST_F(UpdaterService, AnswersASilentClientAfterTenSeconds) {
  start(kNewer, digest_of(packages_->newer));
  // Connects but neither writes nor shuts down its side, so the updater sees no end of input and
  // only its time limit can finish the read.
  vqx::UniqueFd silent = connect_to_updater();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read_answer(silent.get()), rejected("Updater request could not be read."));
  // The clock here starts after the connection is made, when the updater's ten seconds may already
  // be running, hence the second of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
  // It serves the next request afterwards.
  EXPECT_EQ(ask("{}"), rejected("Updater request schema is invalid."));
}

// Ten clients that trickle a byte now and then or send nothing delay nobody:
// a prompt request is answered while they are all still connected.
TEST_F(UpdaterService, AnswersAPromptRequestWhileOthersTrickleOrSitSilent) {
  start(kNewer, digest_of(packages_->newer));
  std::vector<vqx::UniqueFd> slow;
  for (int i = 0; i < 10; ++i) slow.push_back(connect_to_updater());
  // Shared with the trickler thread, which reads it before each byte; atomic because the two
  // threads use it without a lock.
  std::atomic<bool> done{false};
  std::thread trickler([&] {
    const std::string request = install_request(updates_ / "VQX-Agent-0.4.13.deb");
    // At five bytes a second, ten seconds let through about 50 bytes, fewer than the request has,
    // so no trickled request is complete when its time is up.
    for (std::size_t at = 0; !done && at < request.size(); ++at) {
      // The step of two makes clients 0, 2, 4, 6 and 8 trickle while the odd ones stay silent.
      // MSG_NOSIGNAL turns a send to a closed connection into an ignored error; a SIGPIPE would
      // end the whole test program.
      for (std::size_t i = 0; i < slow.size(); i += 2) (void)::send(slow[i].get(), &request[at], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // Served one after another, this request would wait ten times ten seconds.
  const auto asked = std::chrono::steady_clock::now();
  vqx::UniqueFd prompt = connect_to_updater();
  // Bounds the read below to 20 s, so an updater that does not answer makes the test fail and not
  // hang.
  const timeval patience{20, 0};
  ::setsockopt(prompt.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  EXPECT_TRUE(write_all(prompt.get(), std::string_view("{}")).has_value());
  ::shutdown(prompt.get(), SHUT_WR);
  EXPECT_EQ(read_answer(prompt.get()), rejected("Updater request schema is invalid."));
  // Five seconds is well under the ten that the slow clients are given, so the answer cannot have
  // come only because they were dropped first.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  // Has to precede the join, or the join would wait until the trickler had gone through its whole
  // request.
  done = true;
  trickler.join();
  // The slow ones are dropped when their time is up.
  for (const auto& fd : slow) EXPECT_EQ(read_answer(fd.get()), rejected("Updater request could not be read."));
}

// The uid on the connection decides whose package may be named: bob cannot
// have alice's package read or installed; alice can.
TEST_F(UpdaterService, InstallsOnlyThePackageOfTheUserWhoAsks) {
  start(kNewer, digest_of(packages_->newer));
  const auto package = offered(packages_->newer);
  EXPECT_EQ(ask_as(kBob, install_request(package)), rejected("Updater package path or permissions are unsafe."));
  // A missing file gets bob the same text as an existing one, so the answer does not tell him what
  // lies in alice's folder. Alice herself would read "Updater package is unavailable."
  EXPECT_EQ(ask_as(kBob, install_request(updates_ / "VQX-Agent-missing.deb")),
            rejected("Updater package path or permissions are unsafe."));
  // Checked before alice asks, because her request does install and would hide an effect of bob's.
  expect_nothing_installed();
  EXPECT_EQ(ask_as(kAlice, install_request(package)),
            R"({"failureReason":null,"message":"VQX Agent update installed and verified.",)"
            R"("schema":"vqx.privileged-update-response.v1","status":"installed","verifiedVersion":"0.4.13"})");
  EXPECT_EQ(wait_for_exit(std::chrono::seconds(20)), 0);
}

// An engine whose state folder XDG_STATE_HOME moved elsewhere in its home.
TEST_F(UpdaterService, InstallsFromAStateFolderMovedInsideTheHome) {
  start(kNewer, digest_of(packages_->newer));
  // There is no `.local/state` in this path; what remains of the usual layout is the identifier
  // folder with `updates` directly inside it.
  const auto moved = home_ / "state" / std::string(build::kAgentIdentifier) / "updates/VQX-Agent-0.4.13.deb";
  std::filesystem::create_directories(moved.parent_path());
  std::filesystem::copy_file(packages_->newer, moved);
  // Comes after the folders and the copy are made, since those belong to the user running the test
  // at first, and a folder or file on the way that is not the sender's is refused.
  give_to(home_, kAlice);
  EXPECT_EQ(ask_as(kAlice, install_request(moved)),
            R"({"failureReason":null,"message":"VQX Agent update installed and verified.",)"
            R"("schema":"vqx.privileged-update-response.v1","status":"installed","verifiedVersion":"0.4.13"})");
  EXPECT_EQ(wait_for_exit(std::chrono::seconds(20)), 0);
  EXPECT_EQ(test::installed_package_version(root_), "0.4.13");
}

// Staging that a killed updater left is removed at start; only folders named
// like its own, owned by root, not links, and in use by no live process.
TEST_F(UpdaterService, RemovesStaleStagingOfItsOwnAtStart) {
  // The updater names its folders with this prefix and 24 hexadecimal digits. The letters a to d
  // are all such digits, so the four folders built this way match by name and differ only in the
  // property under test.
  const std::string hex(24, 'a');
  const auto stale = staging_ / ("vqx-agent-update-" + hex);
  std::filesystem::create_directories(stale);
  vqx::test::write_file(stale / "VQX-Agent-verified.deb", "half a copy", 0600);
  const auto in_use = staging_ / ("vqx-agent-update-" + std::string(24, 'b'));
  std::filesystem::create_directories(in_use);
  // The lock on the folder is what marks it as in use. It lasts as long as this descriptor, which
  // therefore has to stay open until the checks are done.
  const vqx::UniqueFd lock(::open(in_use.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  const auto not_roots = staging_ / ("vqx-agent-update-" + std::string(24, 'c'));
  std::filesystem::create_directories(not_roots);
  // Right name, wrong owner: this folder is kept for its owner alone.
  give_to(not_roots, kAlice);
  const auto other_name = staging_ / "vqx-agent-update-kept";
  std::filesystem::create_directories(other_name);
  std::filesystem::create_directories(dir_ / "elsewhere");
  vqx::test::write_file(dir_ / "elsewhere/VQX-Agent-verified.deb", "kept", 0600);
  const auto link = staging_ / ("vqx-agent-update-" + std::string(24, 'd'));
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", link);

  // The checks follow at once, so the clearing has to be finished by the time start returns.
  start(kNewer, digest_of(packages_->newer));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(stale)));
  for (const auto& kept : {in_use, not_roots, other_name, link}) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(kept))) << kept;
  }
  // Shows that the link was not followed either: the file behind it bears the name of a staged
  // copy and must survive.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "elsewhere/VQX-Agent-verified.deb"));
}

TEST_F(UpdaterService, RemovesItsSocketWhenStopped) {
  // By default either signal would kill the process and leave the socket's file behind, so exit
  // status 0 and a missing file show that both are handled.
  for (const int signal : {SIGTERM, SIGINT}) {
    start(kNewer, digest_of(packages_->newer));
    ASSERT_EQ(::kill(pid_, signal), 0);
    EXPECT_EQ(wait_for_exit(std::chrono::seconds(20)), 0) << signal;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket_))) << signal;
  }
}

TEST_F(UpdaterService, CoordinatorRestartsEverythingThroughItsToolsAndClearsTheMarker) {
  install_current_desktop();
  const auto stubs = make_tool_stubs();
  vqx::test::write_file(marker_, "restart-required\n", 0600);
  // Held open until the end of the test, so that the coordinator finds a listening updater while
  // it runs.
  const vqx::UniqueFd new_updater = listen_as_new_updater();
  write_layout(kNewer, "", "0.4.0", stubs);
  expect_coordinator_completes();
  const std::string job = " --property=LoadState --property=MainPID vqx-agent-updater.service\n";
  // The whole log is compared, so an extra, missing or reordered call fails. The active session
  // leads to the user nobody (uid 65534); the engine is restarted and looked up first, and only
  // then is the application ended, looked for, started again and looked for once more.
  EXPECT_EQ(vqx::test::read_file(stubs / "calls.log"),
            "systemctl show" + job + "systemctl show" + job + "systemctl show" + job +
                "loginctl show-seat seat0 --property=ActiveSession --value\n"
                "loginctl show-session 3 --property=Name --property=Class\n"
                "systemctl --user --machine=nobody@ show --property=LoadState --value vqx-agent.service\n"
                "systemctl --user --machine=nobody@ restart vqx-agent.service\n"
                "pgrep -u 65534 -f /usr/lib/vqx-agent/vqx-agent run\n"
                "pkill -TERM -u 65534 -x vqx-agent-app\n"
                "pgrep -u 65534 -x vqx-agent-app\n"
                "systemd-run --user --machine=nobody@ --collect --quiet /usr/bin/vqx-agent-app\n"
                "pgrep -u 65534 -x vqx-agent-app\n");
}

// A server has the engine's package only: the engine installs, and the
// coordinator restarts the engine and has no application to replace.
TEST_F(UpdaterService, OnAHostWithoutTheApplicationInstallsTheEngineAndRestartsItAlone) {
  start(kNewer, digest_of(packages_->engine_newer));
  EXPECT_EQ(ask_install(offered(packages_->engine_newer)),
            R"({"failureReason":null,"message":"VQX Agent update installed and verified.",)"
            R"("schema":"vqx.privileged-update-response.v1","status":"installed","verifiedVersion":"0.4.13"})");
  EXPECT_EQ(wait_for_exit(std::chrono::seconds(20)), 0);
  EXPECT_EQ(test::installed_package_version(root_), "0.4.13");
  // relative_path drops the leading slash; joining an absolute path to root_ with `/` would
  // discard root_ and look at the host's own file.
  EXPECT_FALSE(std::filesystem::exists(root_ / layout_path(kSystemLayout.application_entry).relative_path()));

  const auto stubs = make_tool_stubs();
  vqx::test::write_file(marker_, "restart-required\n", 0600);
  const vqx::UniqueFd new_updater = listen_as_new_updater();
  // Version 0.4.13 has really been installed by now, unlike in the coordinator test above, so the
  // program version is moved along before the layout is written.
  program_version_ = std::string(kNewer);
  write_layout(kNewer, "", "0.4.0", stubs);
  expect_coordinator_completes();
  const std::string calls = vqx::test::read_file(stubs / "calls.log");
  EXPECT_NE(calls.find("systemctl --user --machine=nobody@ restart vqx-agent.service\n"), std::string::npos) << calls;
  // In the full log above, each call that ends, finds or starts the application contains this
  // name, so its absence shows that none of them was made.
  EXPECT_EQ(calls.find("vqx-agent-app"), std::string::npos) << calls;
}

// Where the application is installed, its package of the same release lies
// beside the engine's under a fixed name; both are installed in one step.
TEST_F(UpdaterService, InstallsTheApplicationWithTheEngineWhereItIsInstalled) {
  install_current_desktop();
  desktop_version_ = std::string(kNewer);
  // Version and digest of the application's release are set before start, next to the engine's own
  // that start receives.
  desktop_sha256_ = digest_of(packages_->app_newer);
  start(kNewer, digest_of(packages_->engine_newer));
  // The request names only the engine's package. The updater finds this one by its fixed name in
  // the same folder, so it must be in place before the request is sent.
  offered(packages_->app_newer, "VQX-Agent-App-0.4.13.deb");
  EXPECT_EQ(ask_install(offered(packages_->engine_newer)),
            R"({"failureReason":null,"message":"VQX Agent update installed and verified.",)"
            R"("schema":"vqx.privileged-update-response.v1","status":"installed","verifiedVersion":"0.4.13"})");
  EXPECT_EQ(wait_for_exit(std::chrono::seconds(20)), 0);
  EXPECT_EQ(test::installed_package_version(root_), "0.4.13");
  EXPECT_EQ(test::installed_package_version(root_, "vqx-agent-app"), "0.4.13");
  EXPECT_TRUE(std::filesystem::is_empty(staging_));
}

// The engine's package alone never passes on a host that has the
// application, nor with an application package other than the catalog's.
TEST_F(UpdaterService, RefusesAnEngineThatLeavesTheInstalledApplicationBehind) {
  install_current_desktop();
  struct Case {
    std::string desktop_version;
    std::filesystem::path application;  // offered beside the engine; none when empty
    std::string reason;
  } cases[] = {
      {std::string(kNewer), {}, "Updater application package is unavailable."},
      {std::string(kNewer), packages_->app_current, "Updater rejected an unlisted Agent application package."},
      {"0.4.12", packages_->app_newer,
       "Updater rejected an Agent application release whose version differs from the Agent release."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Takes away what the previous case offered, so that each case sees only its own application
    // package. Removing a file that is not there is no error.
    std::filesystem::remove(updates_ / "VQX-Agent-App-0.4.13.deb");
    if (!c.application.empty()) offered(c.application, "VQX-Agent-App-0.4.13.deb");
    desktop_version_ = c.desktop_version;
    // The listed digest stays that of `app_newer` throughout. The second case thus fails on its
    // bytes, while the third offers the listed bytes and fails only because 0.4.12 is not the
    // engine's 0.4.13.
    desktop_sha256_ = digest_of(packages_->app_newer);
    start(kNewer, digest_of(packages_->engine_newer));
    EXPECT_EQ(ask_install(offered(packages_->engine_newer)), rejected(c.reason));
    stop();
    expect_nothing_installed();
    // The application must stay at its old version as well; the tilde is the Debian package form
    // of 0.4.12-beta.1.
    EXPECT_EQ(test::installed_package_version(root_, "vqx-agent-app"), "0.4.12~beta.1");
  }
}

TEST(UpdaterProgram, RunsOnlyAsRoot) {
  for (const char* program : {"src/updater/vqx-agent-updater"}) {
    const auto path = vqx::test::built_program(program);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fds[1], 2);
      // The group goes first, because after setuid the process no longer has the right to change
      // it. Status 99 keeps a failure here apart from the program's own exit status.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
      char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
      // An empty environment, so the refusal cannot depend on variables of the test run.
      char* envp[] = {nullptr};
      ::execve(argv[0], argv, envp);
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string err;
    char buffer[256];
    // read returns 0 only once every write end is closed, which is why the parent closed its own
    // copy first. Reading to the end before waitpid also keeps the child from blocking on a full
    // pipe.
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, got);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Status 1 comes from the program itself; 99 would mean that the uid or gid could not be
    // changed, and 127 that execve failed.
    EXPECT_EQ(WEXITSTATUS(status), 1) << program;
    EXPECT_EQ(err, "VQX updater must be started by its protected systemd service.\n") << program;
  }
}

}  // namespace
}  // namespace vqx::updater
