// The Debian packages as the package command makes them: vqx-agent and
// vqx-agent-app, built by CPack from this build with a throwaway release key,
// signed, checked by debsig-verify, and installed by dpkg into a scratch root
// (nothing on this machine changes) where every file lands in its Linux
// place, the configuration is dpkg's to keep, the units are enabled, and the
// programs carry Debian's hardening.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "product/build_config.h"
#include "product/system_layout.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

// Runs `program` with empty standard input and hands back whatever happened. The exit status isn't
// judged here, so each caller has to check it. `environment` adds to the inherited variables or
// replaces them.
test::ProgramResult tool(const std::string& program, std::vector<std::string> arguments,
                         std::map<std::string, std::string> environment = {}) {
  return test::run_program({program, std::move(arguments), "", std::move(environment)});
}

// CPack and the two keys are slow: the package is built and signed once per
// test process, and every check works on it or on copies of it.
class DebianPackage : public ::testing::Test {
 protected:
  // The order matters: the tools are checked before anything is created, the keys exist before
  // CPack is pointed at our debsig folder, and signing comes last because it needs the finished
  // packages.
  static void SetUpTestSuite() {
    for (const char* t : {"/usr/bin/gpg", "/usr/bin/debsigs", "/usr/bin/debsig-verify", "/usr/bin/dpkg-deb",
                          "/usr/bin/dpkg", "/usr/bin/cpack", "/usr/bin/dpkg-shlibdeps"}) {
      // The first missing tool ends the setup with dir_ still null. SetUp then skips each test
      // instead of failing it.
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
    // A failed ASSERT leaves only this function, so SetUp checks again that both packages exist.
    ASSERT_EQ(packed.exit_status, 0) << packed.out << packed.err;
    // The names follow Debian's name_version_architecture.deb pattern, so a changed version must
    // be changed here too. The tilde makes 0.4.12~beta.1 sort before 0.4.12.
    package_ = dir() / "out" / ("vqx-agent_0.4.12~beta.1_" + std::string(kPackageArchitecture) + ".deb");
    app_package_ = dir() / "out" / ("vqx-agent-app_0.4.12~beta.1_" + std::string(kPackageArchitecture) + ".deb");
    ASSERT_TRUE(std::filesystem::exists(package_)) << packed.out;
    ASSERT_TRUE(std::filesystem::exists(app_package_)) << packed.out;
    // The signature is added to the .deb itself, so later copies of the package carry it as well.
    sign(package_, ours_, "ours");
    sign(app_package_, ours_, "ours");
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    // This check must come first: with a tool missing, dir_ is null and both package paths are
    // empty.
    if (!missing_tool_.empty()) GTEST_SKIP() << missing_tool_ << " is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(dir_ && std::filesystem::exists(package_) && std::filesystem::exists(app_package_))
        << "the packages could not be built";
  }

  // Dereferences dir_, so it may only be called once the setup has created the folder and before
  // the suite is torn down.
  static const std::filesystem::path& dir() { return dir_->path(); }

  // Returns the first line the script prints, which serves as the key's id: "ABC\nmore" gives
  // "ABC", and output without a newline is returned whole. It uses EXPECT because ASSERT can't be
  // used in a function that returns a value.
  static std::string make_key(const std::string& name) {
    const auto made = tool(std::string(VQX_SOURCE_DIR) + "/scripts/make-release-key.sh", {(dir() / name).string()});
    EXPECT_EQ(made.exit_status, 0) << made.err;
    return made.out.substr(0, made.out.find('\n'));
  }

  // GNUPGHOME selects the key folder that make_key filled for `name`, so `key` must be the id
  // returned for that same name.
  static void sign(const std::filesystem::path& deb, const std::string& key, const std::string& name) {
    const auto signed_ = tool("/usr/bin/debsigs", {"--sign=origin", "-k", key, deb.string()},
                              {{"GNUPGHOME", (dir() / name / "gnupg").string()}});
    ASSERT_EQ(signed_.exit_status, 0) << signed_.err;
  }

  // Checks against our policy and keyring, whoever signed the file. Zero means accepted; any other
  // value counts as a refusal.
  static int verify(const std::filesystem::path& deb) {
    const auto debsig = dir() / "ours" / "debsig";
    return tool("/usr/bin/debsig-verify", {"--policies-dir", (debsig / "policies").string(), "--keyrings-dir",
                                           (debsig / "keyrings").string(), deb.string()})
        .exit_status;
  }

  // copy_file throws if the target exists, so each name can be used only once per process. The
  // copy starts out with our signature.
  static std::filesystem::path copy_of(const std::string& name) {
    const auto copy = dir() / name;
    std::filesystem::copy_file(package_, copy);
    return copy;
  }

  // Empty when every required tool was found.
  static inline std::string missing_tool_;
  static inline std::unique_ptr<test::TempDir> dir_;
  // Also the name of the folder that holds the policy and the keyring, both in the package and
  // once installed.
  static inline std::string ours_;
  static inline std::string theirs_;
  // Shared by the tests of a process, so a test that changes a package must work on a copy.
  static inline std::filesystem::path package_;
  static inline std::filesystem::path app_package_;
};

// dpkg as root of a scratch folder, running the maintainer scripts outside
// a chroot with DPKG_ROOT naming the folder.
test::ProgramResult dpkg_in(const std::filesystem::path& root, std::vector<std::string> arguments) {
  // The scratch database knows none of the machine's packages, hence --force-depends;
  // --force-not-root lets an ordinary user install, and the log option keeps dpkg away from the
  // system's log. The caller's action follows these options.
  std::vector<std::string> all = {"--root=" + root.string(), "--force-script-chrootless", "--force-depends",
                                  "--force-not-root", "--log=/dev/null"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return tool("/usr/bin/dpkg", all);
}

// Creates the minimal database dpkg expects. The empty status file means no package is installed,
// so the first -i into this root is a first installation and not an upgrade.
std::filesystem::path make_scratch_root(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "var/lib/dpkg/info");
  std::filesystem::create_directories(root / "var/lib/dpkg/updates");
  std::ofstream(root / "var/lib/dpkg/status").flush();
  return root;
}

// Asked for a single field, dpkg-deb prints the bare value without the field's name. An absent
// field gives an empty string.
std::string field(const std::filesystem::path& deb, const std::string& name) {
  return tool("/usr/bin/dpkg-deb", {"--field", deb.string(), name}).out;
}

// A file that can't be opened reads as empty text, so comparing it with expected content fails.
// The extra parentheses keep the line from being parsed as a function declaration.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// ctest runs every test in a process of its own, so the checks of the
// packages built per process are steps of a few tests.
TEST_F(DebianPackage, VerifiesUnderItsKeyOnlyAndInstallsEveryFileWhereTheLayoutSaysIntoAScratchRoot) {
  SCOPED_TRACE("signature");
  // The accepted case comes first: without it, the two refusals below could come from a broken
  // policy setup.
  EXPECT_EQ(verify(package_), 0);

  const auto other = copy_of("other.deb");
  // Our signature is replaced and the contents stay the same, so the key is the only reason left
  // to refuse this copy.
  ASSERT_EQ(tool("/usr/bin/debsigs", {"--delete=origin", other.string()}).exit_status, 0);
  sign(other, theirs_, "theirs");
  EXPECT_NE(verify(other), 0);

  const auto altered = copy_of("altered.deb");
  {
    // Opening for both reading and writing keeps the contents, where writing alone would empty the
    // file. One bit of the middle byte is flipped: in a file of 1001 bytes, offset 500 changes
    // from, say, 0x41 to 0x40, and the size stays the same.
    std::fstream file(altered, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(std::filesystem::file_size(altered) / 2));
    const char byte = static_cast<char>(file.peek());
    // A stream needs a seek between reading and writing, and this one also returns to the byte
    // just peeked at.
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(altered) / 2));
    file.put(static_cast<char>(byte ^ 0x01));
  }
  EXPECT_NE(verify(altered), 0);

  SCOPED_TRACE("installation");
  // Asked for several fields, dpkg-deb puts each name before its value, unlike in field().
  const auto fields = tool("/usr/bin/dpkg-deb", {"--field", package_.string(), "Package", "Architecture", "Version"});
  EXPECT_EQ(fields.out, "Package: vqx-agent\nArchitecture: " + std::string(kPackageArchitecture) +
                            "\nVersion: 0.4.12~beta.1\n");

  const auto root = make_scratch_root(dir() / "root");
  const auto installed = dpkg_in(root, {"-i", package_.string()});
  ASSERT_EQ(installed.exit_status, 0) << installed.out << installed.err;

  // Drops the leading slash before joining. Otherwise root / "/usr/bin/x" would be just
  // "/usr/bin/x", and the checks would look at the machine itself.
  const auto in_root = [&](std::string_view path) { return root / std::filesystem::path(path).relative_path(); };
  EXPECT_TRUE(::access(in_root(kSystemLayout.installed_engine).c_str(), X_OK) == 0);
  // The target is relative, so the link stays inside the scratch root; an absolute one would lead
  // to the machine's own files.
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
  const auto again = dpkg_in(root, {"-i", package_.string()});
  ASSERT_EQ(again.exit_status, 0) << again.err;
  const auto marker = in_root(kSystemLayout.restart_marker);
  EXPECT_EQ(read_text(marker), "restart-required\n");
  struct stat info {};
  ASSERT_EQ(::stat(marker.c_str(), &info), 0);
  // The mask removes the file type and keeps the permission and special bits: 0100600 becomes
  // 0600, readable and writable by the owner only.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(DebianPackage, SplitsTheEngineFromTheAppKeepsConfigurationAsConffilesEnablesUnitsAndIsHardened) {
  const std::string version = "0.4.12~beta.1";
  const std::string id(build::kAgentIdentifier);

  SCOPED_TRACE("relationships: a server installs no Qt, the app needs exactly its engine");
  const std::string engine_depends = field(package_, "Depends");
  // Debian library package names are lowercase, such as libqt6core6, so a lowercase search is
  // enough.
  EXPECT_EQ(engine_depends.find("qt"), std::string::npos) << engine_depends;
  EXPECT_NE(engine_depends.find("debsig-verify"), std::string::npos) << engine_depends;
  EXPECT_NE(field(app_package_, "Depends").find("vqx-agent (= " + version + ")"), std::string::npos);
  for (const auto& deb : {package_, app_package_}) {
    // A summary line and an extended description below it.
    EXPECT_NE(field(deb, "Description").find("\n "), std::string::npos) << deb;
  }

  SCOPED_TRACE("conffiles");
  // The whole list is compared, so an added, missing or reordered conffile fails here.
  EXPECT_EQ(tool("/usr/bin/dpkg-deb", {"--info", package_.string(), "conffiles"}).out,
            "/etc/vqx-agent/trust-v1.json\n/etc/vqx-agent/debsig/keyrings/" + ours_ +
                "/vqx-agent.gpg\n/etc/vqx-agent/debsig/policies/" + ours_ + "/vqx-agent.pol\n");
  EXPECT_EQ(tool("/usr/bin/dpkg-deb", {"--info", app_package_.string(), "conffiles"}).out,
            "/etc/xdg/autostart/" + id + ".desktop\n");

  SCOPED_TRACE("files of each package");
  // A different folder from the other test's "root", so both tests can also run in one process.
  const auto root = make_scratch_root(dir() / "both");
  const auto installed = dpkg_in(root, {"-i", package_.string(), app_package_.string()});
  ASSERT_EQ(installed.exit_status, 0) << installed.out << installed.err;
  // dpkg -L prints one path per line. Searching for the path plus a newline stops a longer path
  // from matching, as "vqx-agent.1" would within "vqx-agent.1.gz".
  const std::string engine_files = dpkg_in(root, {"-L", "vqx-agent"}).out;
  const std::string app_files = dpkg_in(root, {"-L", "vqx-agent-app"}).out;
  for (const std::string& file :
       {std::string(kSystemLayout.installed_engine), std::string(kSystemLayout.installed_updater),
        std::string("/usr/share/doc/vqx-agent/copyright"), std::string("/usr/share/doc/vqx-agent/changelog.gz"),
        std::string("/usr/share/man/man1/vqx-agent.1.gz"), std::string("/usr/share/man/man8/vqx-agent-updater.8.gz")}) {
    EXPECT_NE(engine_files.find(file + "\n"), std::string::npos) << file;
  }
  for (const std::string& file :
       {std::string(kSystemLayout.application), "/usr/share/applications/" + id + ".desktop",
        "/etc/xdg/autostart/" + id + ".desktop", std::string("/usr/share/doc/vqx-agent-app/copyright"),
        std::string("/usr/share/doc/vqx-agent-app/changelog.gz"), std::string("/usr/share/man/man1/vqx-agent-app.1.gz")}) {
    EXPECT_NE(app_files.find(file + "\n"), std::string::npos) << file;
    // An engine installed alone must not bring any of the app's files.
    EXPECT_EQ(engine_files.find(file + "\n"), std::string::npos) << file;
  }

  const auto in_root = [&](std::string_view path) { return root / std::filesystem::path(path).relative_path(); };
  if (std::filesystem::exists("/usr/bin/man")) {
    const auto page = tool("/usr/bin/man", {"-l", in_root("/usr/share/man/man1/vqx-agent.1.gz").string()});
    EXPECT_EQ(page.exit_status, 0) << page.err;
    EXPECT_NE(page.out.find("vqx-agent"), std::string::npos);
  }

  SCOPED_TRACE("units enabled without a running systemd, as in an image");
  for (const char* link : {"/etc/systemd/system/multi-user.target.wants/vqx-agent-updater.service",
                           "/etc/systemd/system/multi-user.target.wants/vqx-agent-restart.path",
                           "/etc/systemd/user/default.target.wants/vqx-agent.service"}) {
    // is_symlink looks at the link itself. A check that follows it could leave the scratch root
    // through an absolute target.
    EXPECT_TRUE(std::filesystem::is_symlink(in_root(link))) << link;
  }

  SCOPED_TRACE("hardening");
  for (std::string_view program :
       {kSystemLayout.installed_engine, kSystemLayout.installed_updater, kSystemLayout.application}) {
    // A build without hardening leaves at the first program, so none of these checks run.
    if (!VQX_TEST_HARDENED) break;
    const std::string path = in_root(program).string();
    // A position-independent program has type DYN and can be loaded at a random address; a
    // fixed-address one would show EXEC.
    EXPECT_NE(tool("/usr/bin/readelf", {"--file-header", "-W", path}).out.find("DYN (Position-Independent"),
              std::string::npos)
        << program;
    // Symbols are bound at startup, which lets the loader make the whole function address table
    // read-only afterwards.
    EXPECT_NE(tool("/usr/bin/readelf", {"--dynamic", "-W", path}).out.find("BIND_NOW"), std::string::npos) << program;
    const std::string symbols = tool("/usr/bin/readelf", {"--dyn-syms", "-W", path}).out;
    EXPECT_NE(symbols.find("__stack_chk_fail"), std::string::npos) << program;
    // A checked libc call such as __memcpy_chk ("__stack_chk_fail@" does not
    // match). The application is built the same way, but hands all its
    // buffers to Qt: it calls no libc function that could be checked.
    if (VQX_TEST_FORTIFIED && program != kSystemLayout.application) {
      EXPECT_NE(symbols.find("_chk@"), std::string::npos) << program;
    }
  }

  SCOPED_TRACE("an administrator's edits survive an upgrade and a removal; a purge takes them");
  const auto pin = in_root(kSystemLayout.trust_file);
  const auto autostart = in_root("/etc/xdg/autostart/" + id + ".desktop");
  // One file is replaced and the other appended to, so both kinds of edit are covered.
  std::ofstream(pin) << "edited\n";
  std::ofstream(autostart, std::ios::app) << "Hidden=true\n";
  // The package's own copy of each conffile is the same as at the last installation, so dpkg keeps
  // the edited file without asking.
  ASSERT_EQ(dpkg_in(root, {"-i", package_.string(), app_package_.string()}).exit_status, 0);
  EXPECT_EQ(read_text(pin), "edited\n");
  EXPECT_NE(read_text(autostart).find("Hidden=true\n"), std::string::npos);
  const auto removed = dpkg_in(root, {"-r", "vqx-agent-app", "vqx-agent"});
  ASSERT_EQ(removed.exit_status, 0) << removed.err;
  // Shows that the removal really took place; otherwise the surviving configuration below would
  // prove nothing.
  EXPECT_FALSE(std::filesystem::exists(in_root(kSystemLayout.installed_engine)));
  EXPECT_EQ(read_text(pin), "edited\n");
  EXPECT_TRUE(std::filesystem::exists(autostart));
  // Removed packages stay in dpkg's database while their conffiles remain, so they can still be
  // purged by name.
  const auto purged = dpkg_in(root, {"-P", "vqx-agent-app", "vqx-agent"});
  ASSERT_EQ(purged.exit_status, 0) << purged.err;
  EXPECT_FALSE(std::filesystem::exists(pin));
  EXPECT_FALSE(std::filesystem::exists(autostart));
}

}  // namespace
}  // namespace vqx
