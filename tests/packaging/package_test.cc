// The Debian package as the package command makes it: built by CPack from
// this build with a throwaway release key, signed, checked by debsig-verify,
// and installed by dpkg into a scratch root (nothing on this machine
// changes) where every file lands in its Linux place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "platform/system_layout.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

test::ProgramResult tool(const std::string& program, std::vector<std::string> arguments,
                         std::map<std::string, std::string> environment = {}) {
  return test::run_program({program, std::move(arguments), "", std::move(environment)});
}

// CPack and the two keys are slow: the package is built and signed once per
// test process, and every check works on it or on copies of it.
class DebianPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* t : {"/usr/bin/gpg", "/usr/bin/debsigs", "/usr/bin/debsig-verify", "/usr/bin/dpkg-deb",
                          "/usr/bin/dpkg", "/usr/bin/cpack", "/usr/bin/dpkg-shlibdeps"}) {
      if (!std::filesystem::exists(t)) {
        missing_tool_ = t;
        return;
      }
    }
    dir_ = std::make_unique<test::TempDir>();
    ours_ = make_key("ours");
    theirs_ = make_key("theirs");
    std::ofstream(dir() / "trust-v1.json") << R"({"schema":"vqx.service-trust.v1"})" << "\n";
    const auto packed = tool("/usr/bin/cpack", {"-G", "DEB", "-B", (dir() / "out").string(), "--config",
                                                std::string(VQX_BINARY_DIR) + "/CPackConfig.cmake"},
                             {{"VQX_PACKAGE_TRUST_PIN", (dir() / "trust-v1.json").string()},
                              {"VQX_PACKAGE_DEBSIG_DIR", (dir() / "ours" / "debsig").string()}});
    ASSERT_EQ(packed.exit_status, 0) << packed.out << packed.err;
    package_ = dir() / "out" / package_file_name("0.4.12-beta.1");
    ASSERT_TRUE(std::filesystem::exists(package_)) << packed.out;
    sign(package_, ours_, "ours");
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    if (!missing_tool_.empty()) GTEST_SKIP() << missing_tool_ << " is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(dir_ && std::filesystem::exists(package_)) << "the package could not be built";
  }

  static const std::filesystem::path& dir() { return dir_->path(); }

  static std::string make_key(const std::string& name) {
    const auto made = tool(std::string(VQX_SOURCE_DIR) + "/scripts/make-release-key.sh", {(dir() / name).string()});
    EXPECT_EQ(made.exit_status, 0) << made.err;
    return made.out.substr(0, made.out.find('\n'));
  }

  static void sign(const std::filesystem::path& deb, const std::string& key, const std::string& name) {
    const auto signed_ = tool("/usr/bin/debsigs", {"--sign=origin", "-k", key, deb.string()},
                              {{"GNUPGHOME", (dir() / name / "gnupg").string()}});
    ASSERT_EQ(signed_.exit_status, 0) << signed_.err;
  }

  static int verify(const std::filesystem::path& deb) {
    const auto debsig = dir() / "ours" / "debsig";
    return tool("/usr/bin/debsig-verify", {"--policies-dir", (debsig / "policies").string(), "--keyrings-dir",
                                           (debsig / "keyrings").string(), deb.string()})
        .exit_status;
  }

  static std::filesystem::path copy_of(const std::string& name) {
    const auto copy = dir() / name;
    std::filesystem::copy_file(package_, copy);
    return copy;
  }

  static inline std::string missing_tool_;
  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::string ours_;
  static inline std::string theirs_;
  static inline std::filesystem::path package_;
};

// ctest runs every test in a process of its own, so the checks of the one
// package built per process are steps of one test.
TEST_F(DebianPackage, VerifiesUnderItsKeyOnlyAndInstallsEveryFileWhereTheLayoutSaysIntoAScratchRoot) {
  SCOPED_TRACE("signature");
  EXPECT_EQ(verify(package_), 0);

  const auto other = copy_of("other.deb");
  ASSERT_EQ(tool("/usr/bin/debsigs", {"--delete=origin", other.string()}).exit_status, 0);
  sign(other, theirs_, "theirs");
  EXPECT_NE(verify(other), 0);

  const auto altered = copy_of("altered.deb");
  {
    std::fstream file(altered, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(std::filesystem::file_size(altered) / 2));
    const char byte = static_cast<char>(file.peek());
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(altered) / 2));
    file.put(static_cast<char>(byte ^ 0x01));
  }
  EXPECT_NE(verify(altered), 0);

  SCOPED_TRACE("installation");
  const auto fields = tool("/usr/bin/dpkg-deb", {"--field", package_.string(), "Package", "Architecture", "Version"});
  EXPECT_EQ(fields.out, "Package: vqx-agent\nArchitecture: " + std::string(kPackageArchitecture) +
                            "\nVersion: 0.4.12~beta.1\n");

  const auto root = dir() / "root";
  std::filesystem::create_directories(root / "var/lib/dpkg/info");
  std::filesystem::create_directories(root / "var/lib/dpkg/updates");
  std::ofstream(root / "var/lib/dpkg/status").flush();
  const auto installed = tool("/usr/bin/dpkg", {"--root=" + root.string(), "--force-script-chrootless",
                                                "--force-depends", "--force-not-root", "--log=/dev/null", "-i",
                                                package_.string()});
  ASSERT_EQ(installed.exit_status, 0) << installed.out << installed.err;

  const auto in_root = [&](std::string_view path) { return root / std::filesystem::path(path).relative_path(); };
  EXPECT_TRUE(::access(in_root(kSystemLayout.installed_engine).c_str(), X_OK) == 0);
  EXPECT_EQ(std::filesystem::read_symlink(in_root(kSystemLayout.engine_command_link)), "../lib/vqx-agent/vqx-agent");
  EXPECT_TRUE(std::filesystem::is_regular_file(in_root(kSystemLayout.trust_file)));
  EXPECT_TRUE(std::filesystem::is_regular_file(in_root("/etc/vqx-agent/debsig/policies/" + ours_ + "/vqx-agent.pol")));
  EXPECT_TRUE(std::filesystem::is_regular_file(in_root("/etc/vqx-agent/debsig/keyrings/" + ours_ + "/vqx-agent.gpg")));
  EXPECT_TRUE(std::filesystem::is_regular_file(in_root("/usr/lib/systemd/user/" + std::string(kSystemLayout.daemon_job))));
  for (std::string_view unit : {kSystemLayout.updater_job, kSystemLayout.coordinator_trigger,
                                std::string_view("vqx-agent-restart.service")}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(in_root("/usr/lib/systemd/system/" + std::string(unit)))) << unit;
  }
  // A first installation asks for no restart.
  EXPECT_FALSE(std::filesystem::exists(in_root(kSystemLayout.restart_marker)));

  // The installed policy beside the installed trust pin accepts the package.
  const auto debsig = in_root("/etc/vqx-agent/debsig");
  EXPECT_EQ(tool("/usr/bin/debsig-verify", {"--policies-dir", (debsig / "policies").string(), "--keyrings-dir",
                                            (debsig / "keyrings").string(), package_.string()})
                .exit_status,
            0);

  // Installing it again is an upgrade: the marker asks the coordinator to restart.
  const auto again = tool("/usr/bin/dpkg", {"--root=" + root.string(), "--force-script-chrootless", "--force-depends",
                                            "--force-not-root", "--log=/dev/null", "-i", package_.string()});
  ASSERT_EQ(again.exit_status, 0) << again.err;
  const auto marker = in_root(kSystemLayout.restart_marker);
  std::ifstream marker_file(marker);
  std::string content((std::istreambuf_iterator<char>(marker_file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "restart-required\n");
  struct stat info {};
  ASSERT_EQ(::stat(marker.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace vqx
