// The updater service as a child process on private paths, for the tests
// that drive it: real dpkg, dpkg-query, dpkg-deb and debsig-verify against a
// scratch root in which the current release is installed, and signed test
// packages built once per test process.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "crypto/sha256.h"
#include "os/fd_io.h"
#include "os/unique_fd.h"
#include "product/build_config.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/testservice_process.h"
#include "text/json_writer.h"
#include "updater/test_packages.h"

namespace vqx::updater {

inline constexpr std::string_view kNewer = "0.4.13";
// The login accounts of the scratch passwords database.
inline constexpr uid_t kAlice = 4321;
inline constexpr uid_t kBob = 4322;

inline std::string digest_of(const std::filesystem::path& path) { return sha256_hex(vqx::test::read_file(path)); }

struct Packages {
  vqx::test::TempDir dir;
  test::SigningKey key = test::make_signing_key(dir.path(), "release");
  test::SigningKey other_key = test::make_signing_key(dir.path(), "other");
  std::filesystem::path current = test::build_package(dir.path(), build::kAgentVersion, key, key);
  std::filesystem::path newer = test::build_package(dir.path(), kNewer, key, key);
  std::filesystem::path newer_by_other = test::build_package(dir.path(), kNewer, key, other_key);
  std::filesystem::path candidate = test::build_package(dir.path(), "1.0.0-rc.1", key, key);
  // The engine and the application as the two packages they now come in.
  std::filesystem::path engine_current =
      test::build_package(dir.path(), build::kAgentVersion, key, key, test::PackagePart::Engine);
  std::filesystem::path engine_newer = test::build_package(dir.path(), kNewer, key, key, test::PackagePart::Engine);
  std::filesystem::path app_current =
      test::build_package(dir.path(), build::kAgentVersion, key, key, test::PackagePart::Application);
  std::filesystem::path app_newer = test::build_package(dir.path(), kNewer, key, key, test::PackagePart::Application);
};

// Plays the service manager, logind and the process table for the
// coordinator: every call is logged; the old updater (42) has ended by the
// second look, the application is replaced.
inline constexpr std::string_view kToolStub = R"(#!/bin/sh
dir=$(dirname "$0")
name=$(basename "$0")
echo "$name $*" >> "$dir/calls.log"
case "$name $*" in
  "systemctl show "*)
    if [ -e "$dir/looked" ]; then pid=57; else pid=42; touch "$dir/looked"; fi
    printf 'LoadState=loaded\nMainPID=%s\n' "$pid" ;;
  "systemctl --user"*" show "*) echo loaded ;;
  "loginctl show-seat"*) echo 3 ;;
  "loginctl show-session"*) printf 'Name=nobody\nClass=user\n' ;;
  "pgrep -P"*) exit 1 ;;
  "pgrep "*" -f "*) exit 0 ;;
  "pgrep "*) [ -e "$dir/app-running" ] ;;
  "pkill "*) rm -f "$dir/app-running" ;;
  "systemd-run "*) touch "$dir/app-running" ;;
esac
)";

class UpdaterService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { packages_ = new Packages(); }
  static void TearDownTestSuite() {
    delete packages_;
    packages_ = nullptr;
  }

  UpdaterService() {
    test::make_scratch_root(root_);
    EXPECT_EQ(test::run_tool("/usr/bin/dpkg", {"--root=" + root_.string(), "--install", packages_->current.string()}),
              0);
    std::filesystem::create_directories(staging_);
    // The users of a scratch passwords database: alice and bob are login
    // accounts; the folders on the way to their homes may be passed by them.
    ::chmod(dir_.path().c_str(), 0711);
    vqx::test::write_file(dir_ / "passwd",
                          "root:x:0:0:root:/root:/bin/sh\nalice:x:" + std::to_string(kAlice) + ":" + std::to_string(kAlice) +
                              "::" + home_.string() + ":/bin/sh\nbob:x:" + std::to_string(kBob) + ":" +
                              std::to_string(kBob) + "::" + (dir_ / "home/bob").string() + ":/bin/sh\n",
                          0644);
    vqx::test::write_file(dir_ / "login.defs", "UID_MIN 1000\nUID_MAX 60000\n", 0644);
    std::filesystem::create_directories(updates_);
    std::filesystem::create_directories(dir_ / "home/bob");
    ::chmod((dir_ / "home").c_str(), 0755);
    give_to(home_, kAlice);
    give_to(dir_ / "home/bob", kBob);
  }

  // Installs `packages` into the scratch root with one dpkg call.
  void install_in_root(const std::vector<std::filesystem::path>& packages) {
    std::vector<std::string> arguments{"--root=" + root_.string(), "--install"};
    for (const auto& package : packages) arguments.push_back(package.string());
    EXPECT_EQ(test::run_tool("/usr/bin/dpkg", arguments), 0);
  }

  // A desktop host: the current engine and application, each in its package.
  void install_current_desktop() {
    install_in_root({packages_->engine_current});
    install_in_root({packages_->app_current});
  }

  // Hands `path` and everything below it to `uid` (links themselves, not their targets).
  static void give_to(const std::filesystem::path& path, uid_t uid) {
    EXPECT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
      EXPECT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
    }
  }
  ~UpdaterService() override { stop(); }

  // Starts the updater service believing the signed catalog's agent release
  // is `version` with `sha256`, and waits for its socket.
  void start(std::string_view version, std::string_view sha256, std::string_view minimum = "0.4.0") {
    write_layout(version, sha256, minimum);
    launch({});
    wait_for_socket();
  }

  void wait_for_socket() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::is_socket(socket_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::is_socket(socket_));
    EXPECT_EQ(std::filesystem::status(socket_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0666));
  }

  // The layout file of the updater under test; with `stubs`, the service
  // manager, logind and process tools are the stubs there and time is virtual.
  void write_layout(std::string_view version, std::string_view sha256, std::string_view minimum,
                    const std::filesystem::path& stubs = {}) {
    JsonWriter layout;
    layout.begin_object()
        .member("socket", socket_.string())
        .member("staging", staging_.string())
        .member("installRoot", root_.string())
        .member("marker", marker_.string())
        .member("status", (dir_ / "status.json").string())
        .member("passwords", (dir_ / "passwd").string())
        .member("loginDefs", (dir_ / "login.defs").string());
    if (service_) {
      layout.member("trust", service_->trust_file().string())
          .member("apiOrigin", service_->api_origin())
          .member("connectOrigin", service_->connect_origin());
    } else {
      layout.member("trust", (dir_ / "trust-v1.json").string());
      layout.key("release").begin_object().member("version", version).member("sha256", sha256);
      layout.member("minimumCompatibleVersion", minimum);
      if (!desktop_version_.empty()) {
        layout.member("desktopVersion", desktop_version_).member("desktopSha256", desktop_sha256_);
      }
      layout.end_object();
    }
    if (!program_version_.empty()) layout.member("programVersion", program_version_);
    if (!stubs.empty()) {
      layout.member("virtualTime", true).key("tools").begin_object();
      for (auto [key, tool] : {std::pair{"serviceManager", "systemctl"}, {"sessionTool", "loginctl"},
                               {"userRunner", "systemd-run"}, {"processFinder", "pgrep"},
                               {"processSignaller", "pkill"}}) {
        layout.member(key, (stubs / tool).string());
      }
      layout.end_object();
    }
    layout.end_object();
    vqx::test::write_file(dir_ / "layout.json", layout.text(), 0600);
  }

  void launch(const std::vector<std::string>& arguments) {
    const auto program = vqx::test::built_program("tests/updater/updater_under_test");
    const std::string environment = "VQX_UPDATER_TEST_LAYOUT=" + (dir_ / "layout.json").string();
    // The updater trusts the test service's certificate authority only.
    const std::string certificates =
        "SSL_CERT_FILE=" + (service_ ? service_->ca_file().string() : std::string("/dev/null"));
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      char* envp[] = {const_cast<char*>(environment.c_str()), const_cast<char*>(certificates.c_str()), nullptr};
      ::execve(argv[0], argv.data(), envp);
      ::_exit(127);
    }
  }

  // Waits for the updater to end by itself; its exit status (-1: still running after the deadline).
  int wait_for_exit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  // The recording stand-ins of kToolStub, with the application running.
  std::filesystem::path make_tool_stubs() {
    const auto stubs = dir_ / "stubs";
    std::filesystem::create_directories(stubs);
    vqx::test::write_file(stubs / "tool", kToolStub, 0755);
    for (const char* name : {"systemctl", "loginctl", "systemd-run", "pgrep", "pkill"}) {
      std::filesystem::create_symlink(stubs / "tool", stubs / name);
    }
    vqx::test::write_file(stubs / "app-running", "", 0600);
    return stubs;
  }

  // The restarted updater's socket, which the coordinator waits for.
  vqx::UniqueFd listen_as_new_updater() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    vqx::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  // Runs the coordinator on the layout written last: it must end with the
  // marker removed and the status "completed".
  void expect_coordinator_completes() {
    launch({"--restart-coordinator"});
    EXPECT_EQ(wait_for_exit(std::chrono::seconds(60)), 0) << vqx::test::read_file(dir_ / "status.json");
    EXPECT_FALSE(std::filesystem::exists(marker_));
    EXPECT_EQ(vqx::test::read_file(dir_ / "status.json"),
              R"({"message":"VQX verified the update and restarted the Agent engine and application.",)"
              R"("schema":"vqx.agent-restart-status.v1","status":"completed"})"
              "\n");
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::filesystem::remove(socket_);
  }

  vqx::UniqueFd connect_to_updater() {
    vqx::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  static std::string read_answer(int fd) {
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
    return answer;
  }

  std::string ask(std::string_view request) {
    vqx::UniqueFd fd = connect_to_updater();
    EXPECT_TRUE(write_all(fd.get(), request).has_value());
    ::shutdown(fd.get(), SHUT_WR);
    return read_answer(fd.get());
  }

  static std::string install_request(const std::filesystem::path& package) {
    JsonWriter request;
    request.begin_object()
        .member("packagePath", package.string())
        .member("schema", std::string_view("vqx.privileged-update-request.v1"))
        .end_object();
    return request.text();
  }

  std::string ask_install(const std::filesystem::path& package) { return ask(install_request(package)); }

  // The answer to `request` sent by a process of `uid` (a child that drops to it).
  std::string ask_as(uid_t uid, std::string_view request) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(99);
      vqx::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(98);
      (void)write_all(fd.get(), request);
      ::shutdown(fd.get(), SHUT_WR);
      (void)write_all(pipe_fds[1], read_answer(fd.get()));
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    const std::string answer = read_answer(pipe_fds[0]);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return answer;
  }

  static std::string rejected(std::string_view reason) {
    return R"({"failureReason":")" + std::string(reason) +
           R"(","message":"VQX Agent update was not completed.","schema":"vqx.privileged-update-response.v1",)"
           R"("status":"rejected","verifiedVersion":null})";
  }

  // A copy of `package` in the home's updates folder under `name`.
  std::filesystem::path offered(const std::filesystem::path& package, std::string_view name = "VQX-Agent-0.4.13.deb") {
    const auto path = updates_ / name;
    std::filesystem::copy_file(package, path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms(0600));
    give_to(path, kAlice);
    return path;
  }

  void expect_nothing_installed() {
    EXPECT_EQ(test::installed_package_version(root_), "0.4.12~beta.1");
    EXPECT_TRUE(std::filesystem::is_empty(staging_));
  }

  // Starts the test service with `package` published as the agent release
  // `version`; the updater then reads the signed catalog there.
  void serve_release(const std::filesystem::path& package, std::string_view version) {
    service_ = std::make_unique<vqx::test::TestServiceProcess>(vqx::test::service_in(dir_ / "service"));
    publish(package, version);
  }

  void publish(const std::filesystem::path& package, std::string_view version) {
    const auto published = vqx::test::run_program(
        {vqx::test::built_program("src/testservice/vqx-testservice"),
         {"publish-release", "--data", (dir_ / "service").string(), "--package", package.string(), "--version",
          std::string(version), "--minimum", "0.4.0"},
         "",
         {}});
    ASSERT_EQ(published.exit_status, 0) << published.err;
  }

  inline static Packages* packages_ = nullptr;
  vqx::test::TempDir dir_;
  std::unique_ptr<vqx::test::TestServiceProcess> service_;
  std::filesystem::path root_ = dir_ / "root";
  std::filesystem::path staging_ = dir_ / "staging";
  std::filesystem::path socket_ = dir_ / "updater.sock";
  std::filesystem::path marker_ = dir_ / "marker";
  std::string program_version_;  // the updater's own release; this build's when empty
  // The catalog's desktop release beside the fixed agent release; none when empty.
  std::string desktop_version_;
  std::string desktop_sha256_;
  std::filesystem::path home_ = dir_ / "home/alice";
  std::filesystem::path updates_ = home_ / ".local/state" / std::string(build::kAgentIdentifier) / "updates";
  pid_t pid_ = -1;
};

}  // namespace vqx::updater
