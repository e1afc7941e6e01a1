// check-update, download-update and autonomous-update end to end: vqx-agent
// against vqx-testservice with a published release, a package signed at test
// time by a throwaway release key, and the package tools of the system. The
// commands always contact the build's default origins, so the test points
// them at its own service, on the ports that service chose.
#include <gtest/gtest.h>

#include <fstream>

#include "product/build_config.h"
#include "product/system_layout.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/testservice_process.h"

namespace vqx {
namespace {

test::ProgramResult run_tool(const std::string& program, std::vector<std::string> arguments,
                             std::map<std::string, std::string> environment = {}) {
  return test::run_program({program, std::move(arguments), "", std::move(environment)});
}

class UpdateCommands : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests below can rely on both
  // keys, the tools and the trust files being there.
  void SetUp() override {
    if (!test::build_lets_tests_move_default_origins() || build::kReleaseHost != "127.0.0.1") {
      GTEST_SKIP() << "this build's default origins cannot be moved or its release host is not loopback";
    }
    for (const char* tool : {"/usr/bin/gpg", "/usr/bin/debsigs", "/usr/bin/debsig-verify", "/usr/bin/dpkg-deb"}) {
      if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    }
    // Two unrelated keys: packages signed with the second are well formed and correctly signed,
    // yet have to be refused.
    ours_ = make_key("ours");
    theirs_ = make_key("theirs");
    // The trust pin and, beside it, the policy of our key only.
    const auto service = start();
    // The pin is copied out of the service's data once. Later starts use the same data folder, so
    // this copy keeps matching them; the service started here ends with SetUp.
    std::filesystem::create_directories(dir_ / "trust");
    std::filesystem::copy_file(service->trust_file(), trust_);
    std::filesystem::copy(dir_ / "ours" / "debsig", dir_ / "trust" / "debsig", std::filesystem::copy_options::recursive);
  }

  std::string make_key(const std::string& name) {
    const auto made = run_tool(std::string(VQX_SOURCE_DIR) + "/scripts/make-release-key.sh", {(dir_ / name).string()});
    EXPECT_EQ(made.exit_status, 0) << made.err;
    // The script's first output line is the key's name, which package() passes to debsigs. Without
    // a line break, find returns npos and the whole output is taken.
    return made.out.substr(0, made.out.find('\n'));
  }

  // A package named `file` with the given control fields, signed by `key`.
  std::filesystem::path package(const std::string& file, const std::string& key, const std::string& name = "vqx-agent",
                                std::string arch = std::string(kPackageArchitecture)) {
    // The tree is named after the file, so building the same file name again overwrites the
    // control file and then the package itself.
    const auto root = dir_ / ("root-" + file);
    std::filesystem::create_directories(root / "DEBIAN");
    std::filesystem::create_directories(root / "usr/lib/vqx-agent");
    // The stream is a temporary and closes at the end of the statement, so the content is on disk
    // before dpkg-deb reads it. The control file below relies on the same.
    std::ofstream(root / "usr/lib/vqx-agent/vqx-agent") << "new engine\n";
    std::ofstream(root / "DEBIAN/control") << "Package: " << name << "\nVersion: 0.5.0\nArchitecture: " << arch
                                           << "\nMaintainer: VQX <agent@vqx.example>\nDescription: test\n";
    const auto deb = dir_ / file;
    // Lists the packed files as owned by root, although the test need not run as root.
    const auto built = run_tool("/usr/bin/dpkg-deb", {"--root-owner-group", "--build", root.string(), deb.string()});
    EXPECT_EQ(built.exit_status, 0) << built.err;
    // Each key lives in its own GnuPG home, so the home has to follow the key: anything but ours_
    // is looked up under "theirs".
    const std::string home = (dir_ / (key == ours_ ? "ours" : "theirs") / "gnupg").string();
    // debsigs adds the signature to the package file itself, so signing has to come before
    // publish(), which hands over the finished file.
    const auto signed_ = run_tool("/usr/bin/debsigs", {"--sign=origin", "-k", key, deb.string()}, {{"GNUPGHOME", home}});
    EXPECT_EQ(signed_.exit_status, 0) << signed_.err;
    return deb;
  }

  void publish(const std::filesystem::path& deb, const std::string& version, const std::string& minimum = "0.4.0",
               const std::filesystem::path& application = {}) {
    // Writes into the data folder that start() serves. The tests publish between two service runs,
    // so each start sees the release published last.
    std::vector<std::string> arguments{"publish-release", "--data", (dir_ / "service").string(), "--package",
                                       deb.string(), "--version", version, "--minimum", minimum};
    // An empty path means a release without an application package, and the option is then left
    // out altogether.
    if (!application.empty()) arguments.insert(arguments.end(), {"--application", application.string()});
    const auto published = run_tool(test::built_program("src/testservice/vqx-testservice").string(), arguments);
    ASSERT_EQ(published.exit_status, 0) << published.err;
  }

  // The caller has to keep the returned service while the agent runs. Each start also replaces
  // origins_, because the ports may differ from the run before.
  std::unique_ptr<test::TestServiceProcess> start(std::vector<std::string> faults = {}) {
    auto options = test::service_in(dir_ / "service");
    options.faults = std::move(faults);
    auto service = std::make_unique<test::TestServiceProcess>(std::move(options));
    origins_ = test::default_origins_at(*service);
    return service;
  }

  // Needs a start() beforehand, since origins_ goes into the environment as a variable and is
  // empty until then. The other variables keep the run inside the scratch folder: certificates
  // from the service's own ca.pem, state under "xdg", and a package database of its own.
  test::ProgramResult agent(const std::string& command) {
    return test::run_program({test::built_program("src/agent/vqx-agent"),
                              {command, "--trust", trust_.string()},
                              "",
                              {{"SSL_CERT_FILE", (dir_ / "service/ca.pem").string()},
                               {"HOME", dir_.path().string()},
                               {"XDG_STATE_HOME", (dir_ / "xdg").string()},
                               {"DPKG_ADMINDIR", package_database().string()},
                               origins_}});
  }

  // The package database the engine asks whether the application is
  // installed: a scratch one, empty unless a test records the application.
  std::filesystem::path package_database() const {
    const auto database = dir_ / "dpkg";
    for (const char* folder : {"info", "updates"}) std::filesystem::create_directories(database / folder);
    // Created only when missing: agent() calls this on every run, and writing it each time would
    // wipe the record of an installed application.
    if (!std::filesystem::exists(database / "status")) std::ofstream(database / "status") << "";
    return database;
  }

  void record_application_installed() const {
    // package_database() runs first and makes the folders; opening the stream then replaces the
    // empty status file. The version is the Debian spelling of 0.4.12-beta.1, where the tilde
    // sorts before the plain 0.4.12.
    std::ofstream(package_database() / "status")
        << "Package: vqx-agent-app\nStatus: install ok installed\nVersion: 0.4.12~beta.1\nArchitecture: "
        << kPackageArchitecture << "\nMaintainer: VQX <agent@vqx.example>\nDescription: test\n";
  }

  // One scenario under one service start: the command's error line.
  std::string failure(const std::string& command, std::vector<std::string> faults = {}) {
    // Held until the return, so the service outlives the agent run. The call starts a service of
    // its own, so callers let theirs go first.
    const auto service = start(std::move(faults));
    const auto result = agent(command);
    EXPECT_EQ(result.exit_status, 1) << result.out;
    // A failed command has to leave standard output empty, so that a caller reading a path or JSON
    // from it gets nothing.
    EXPECT_EQ(result.out, "");
    return result.err;
  }

  std::vector<std::string> update_files() const {
    std::vector<std::string> names;
    // A folder that was never created counts as empty; iterating over it would throw.
    if (!std::filesystem::exists(updates_)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(updates_)) names.push_back(entry.path().filename());
    // Directory order is unspecified, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
  // This and updates_ are built from dir_ and therefore follow it.
  std::filesystem::path trust_ = dir_ / "trust" / "trust-v1.json";
  std::filesystem::path updates_ = dir_ / "xdg" / std::string(build::kAgentIdentifier) / "updates";
  std::string ours_;
  std::string theirs_;
  std::pair<std::string, std::string> origins_;  // of the service started last
};

TEST_F(UpdateCommands, CheckDownloadAndHandOverWithEveryRefusal) {
  const std::string not_published = "VQX Agent: VQX signed release information is not published yet\n";
  // Nothing has been published yet, so both commands stop at the missing release information.
  EXPECT_EQ(failure("check-update"), not_published);
  EXPECT_EQ(failure("download-update"), not_published);

  publish(package("VQX-Agent-0.5.0.deb", ours_), "0.5.0");
  const std::string package_path = (updates_ / "VQX-Agent-0.5.0.deb").string();
  {
    const auto service = start();
    const auto check = agent("check-update");
    EXPECT_EQ(check.exit_status, 0) << check.err;
    // The publication time changes from run to run, so the line is checked at both ends around it.
    EXPECT_TRUE(check.out.starts_with(R"({"currentVersion":"0.4.12-beta.1","latestVersion":"0.5.0","publishedAt":")"))
        << check.out;
    EXPECT_TRUE(check.out.ends_with(R"(","updateAvailable":true})" "\n")) << check.out;

    const auto download = agent("download-update");
    EXPECT_EQ(download.exit_status, 0) << download.err;
    EXPECT_EQ(download.out, package_path + "\n");
    EXPECT_EQ(update_files(), std::vector<std::string>{"VQX-Agent-0.5.0.deb"});
    // Compares the nine read, write and execute bits with 0700: the folder is closed to group and
    // others.
    EXPECT_EQ(std::filesystem::status(updates_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  }
  // A refused catalog touches nothing in "updates"; start each refusal from none.
  std::filesystem::remove(package_path);

  // Each refusal leaves no package and no partial file behind.
  const std::string invalid = "VQX Agent: VQX release metadata is invalid\n";
  // The first three faults share the message for invalid metadata. The others reach a check with a
  // message of its own: the signature over the payload, the package digest and the size limit.
  const std::pair<std::string, std::string> faults[] = {
      {"release=expired", invalid},
      {"release=future", invalid},
      {"release=untrusted-host", invalid},
      {"release=tampered", "VQX Agent: VQX signed payload did not verify\n"},
      {"release=wrong-digest", "VQX Agent: VQX update package digest did not verify\n"},
      {"release=oversized-length", "VQX Agent: VQX update package is too large\n"},
  };
  for (const auto& [fault, message] : faults) {
    EXPECT_EQ(failure("download-update", {fault}), message) << fault;
    // Checked inside the loop, so a leftover file is blamed on the fault that caused it and cannot
    // hide behind a later run.
    EXPECT_EQ(update_files(), std::vector<std::string>{}) << fault;
  }
  // More bytes than declared: the declared ones do not match the digest.
  EXPECT_EQ(failure("download-update", {"release=longer-body"}),
            "VQX Agent: VQX update package digest did not verify\n");
  EXPECT_EQ(update_files(), std::vector<std::string>{});

  // The catalog is published afresh for this package, so its digest matches; what fails is the
  // signature inside the package, made by the key the copied policy does not name.
  publish(package("VQX-Agent-0.5.0.deb", theirs_), "0.5.0");
  EXPECT_EQ(failure("download-update"),
            platform_text("VQX Agent: VQX update is not signed by the expected {package-signer}\n"));
  EXPECT_EQ(update_files(), std::vector<std::string>{});

  // Signed by the right key, so these two get past the signer check and are refused for their
  // control fields: first a foreign package name, then a foreign architecture.
  publish(package("VQX-Agent-0.5.0.deb", ours_, "other-package"), "0.5.0");
  EXPECT_EQ(failure("download-update"), platform_text("VQX Agent: {package-checker} rejected the VQX update package\n"));
  publish(package("VQX-Agent-0.5.0.deb", ours_, "vqx-agent", "s390x"), "0.5.0");
  EXPECT_EQ(failure("download-update"), platform_text("VQX Agent: {package-checker} rejected the VQX update package\n"));
  EXPECT_EQ(update_files(), std::vector<std::string>{});

  // One message covers two refusals: a version that is not newer, and a newer one whose minimum
  // lies above the running version.
  const std::string current =
      "VQX Agent: This VQX Agent is already current or the published update is not backward compatible\n";
  // The agent reports itself as 0.4.12-beta.1, and the plain 0.4.12 is still refused: the beta
  // suffix does not make the final release count as newer.
  publish(package("VQX-Agent-0.4.12.deb", ours_), "0.4.12");
  EXPECT_EQ(failure("download-update"), current);
  // 0.5.0 is newer, but its minimum of 0.4.13 is above the running 0.4.12-beta.1, so this agent
  // may not step up to it directly.
  publish(package("VQX-Agent-0.5.0.deb", ours_), "0.5.0", "0.4.13");
  EXPECT_EQ(failure("download-update"), current);

  // A signed version that would lead outside "updates" names no file.
  publish(package("VQX-Agent-0.5.0.deb", ours_), "0.5.0-x/../../../escaped");
  EXPECT_EQ(failure("download-update"), invalid);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "escaped.deb"));
  // Traced: pasted into the usual file name, the version gives
  // updates/VQX-Agent-0.5.0-x/../../../escaped.deb. The three steps up leave that name, "updates"
  // and the identifier's folder, and so end in "xdg". The check before this one looks one level
  // higher.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "xdg" / "escaped.deb"));

  // The command uses the system's fixed socket path. On a machine where an updater has its socket
  // there, the test would hand it a package, so this part is left out.
  if (!std::filesystem::exists(kSystemLayout.updater_socket)) {
    publish(package("VQX-Agent-0.5.0.deb", ours_), "0.5.0");
    EXPECT_EQ(failure("autonomous-update"),
              "VQX Agent: Autonomous updates require one password-authorized VQX Agent 0.4 installation\n");
    // A failed hand-over does not discard the download: the package had already passed its checks
    // and stays in "updates".
    EXPECT_EQ(update_files(), std::vector<std::string>{"VQX-Agent-0.5.0.deb"});
  }
}

// Where the application's own package is installed, its release of the same
// version is fetched and verified beside the engine's; the updater installs
// the two together.
TEST_F(UpdateCommands, FetchesTheApplicationBesideTheEngineWhereItIsInstalled) {
  // Written before the first agent run, because the engine consults this database to decide
  // whether to fetch the second package.
  record_application_installed();
  // Built once and published four times below, so the engine's package stays the same and just the
  // application's part of the release changes.
  const auto engine = package("VQX-Agent-0.5.0.deb", ours_);
  publish(engine, "0.5.0", "0.4.0", package("app.deb", ours_, "vqx-agent-app"));
  {
    const auto service = start();
    const auto download = agent("download-update");
    EXPECT_EQ(download.exit_status, 0) << download.err;
    EXPECT_EQ(download.out, (updates_ / "VQX-Agent-0.5.0.deb").string() + "\n");
    // The extra parentheses keep the macro from splitting the list at its comma. The order is the
    // sorted one: '0' comes before 'A'.
    EXPECT_EQ(update_files(), (std::vector<std::string>{"VQX-Agent-0.5.0.deb", "VQX-Agent-App-0.5.0.deb"}));
    // The application was published as app.deb and is stored under a name made from the release
    // version, with its bytes unchanged.
    EXPECT_EQ(test::read_file(updates_ / "VQX-Agent-App-0.5.0.deb"), test::read_file(dir_ / "app.deb"));
  }
  publish(engine, "0.5.0");  // the catalog's desktop release is another version
  EXPECT_EQ(failure("download-update"),
            "VQX Agent: VQX desktop application release does not match the VQX Agent release\n");
  // The engine's package is still good here, so the refusal shows that the application's signature
  // is checked separately.
  publish(engine, "0.5.0", "0.4.0", package("app-theirs.deb", theirs_, "vqx-agent-app"));
  EXPECT_EQ(failure("download-update"),
            platform_text("VQX Agent: VQX update is not signed by the expected {package-signer}\n"));
  // A valid engine package offered in the application's place: the signature is right, the package
  // name is not.
  publish(engine, "0.5.0", "0.4.0", package("app-engine.deb", ours_));
  EXPECT_EQ(failure("download-update"), platform_text("VQX Agent: {package-checker} rejected the VQX update package\n"));
  // The first download left two files. After the refusals the application's package is gone, while
  // the engine's verified one remains.
  EXPECT_EQ(update_files(), std::vector<std::string>{"VQX-Agent-0.5.0.deb"});
}

}  // namespace
}  // namespace vqx
