// The updater's pure rules: version forms, request and response bytes, the
// package path and the private staging copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "os/fd_io.h"
#include "os/unique_fd.h"
#include "product/build_config.h"
#include "support/temp_dir.h"
#include "updater/expected_versions.h"
#include "updater/package_path.h"
#include "updater/staged_package.h"
#include "updater/update_exchange.h"

namespace vqx::updater {
namespace {

using vqx::test::TempDir;

TEST(ExpectedVersions, MapsBetaAndPlainReleasesToWhatTheSystemShows) {
  EXPECT_EQ(expected_versions("0.4.12-beta.1"), (ExpectedVersions{"0.4.12-beta.1", "0.4.12", "0.4.12~beta.1"}));
  EXPECT_EQ(expected_versions("1.0.0-beta.3"), (ExpectedVersions{"1.0.0-beta.3", "1.0.0", "1.0.0~beta.3"}));
  EXPECT_EQ(expected_versions("1.0.0"), (ExpectedVersions{"1.0.0", "1.0.0", "1.0.0"}));
  EXPECT_EQ(expected_versions("10.20.30"), (ExpectedVersions{"10.20.30", "10.20.30", "10.20.30"}));
  for (std::string_view refused : {"1.0.0-rc.1", "01.0.0", "1.0", "1.0.0.0", "1.0.0-beta.01", "1.0.0-beta.",
                                   "1.0.0-beta.1.2", "1.0.0-beta.1-beta.2", "+1.0.0", "1.0.0 ", "", "1..0"}) {
    EXPECT_EQ(expected_versions(refused), std::nullopt) << refused;
  }
}

std::pair<vqx::UniqueFd, vqx::UniqueFd> connected_pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {vqx::UniqueFd(fds[0]), vqx::UniqueFd(fds[1])};
}

// A request padded with spaces to exactly `size` bytes.
std::string request_of_size(std::size_t size) {
  std::string request = R"({"packagePath":"/home/a/p.deb","schema":"vqx.privileged-update-request.v1"})";
  request.append(size - request.size(), ' ');
  return request;
}

Result<std::string> exchange(std::string request, bool close_writing = true) {
  auto [updater, engine] = connected_pair();
  std::thread writer([&, fd = engine.get()] {
    (void)write_all(fd, request);
    if (close_writing) ::shutdown(fd, SHUT_WR);
  });
  auto result = read_install_request(updater.get(), std::chrono::milliseconds(200));
  writer.join();
  return result;
}

TEST(InstallRequest, ParsesUpToTheLimitAndRefusesOneByteMore) {
  EXPECT_EQ(exchange(request_of_size(kRequestLimit)).value(), "/home/a/p.deb");
  EXPECT_EQ(exchange(request_of_size(kRequestLimit + 1)).error().display(), "Updater request is too large.");
}

TEST(InstallRequest, DropsAClientThatSendsNothing) {
  EXPECT_EQ(exchange("", false).error().display(), "Updater request could not be read.");
  EXPECT_EQ(kRequestReadLimit, std::chrono::seconds(10));
}

// The limit bounds the whole request: a client that keeps sending a byte now
// and then, each well within the limit, is still dropped once it has passed.
TEST(InstallRequest, DropsAClientThatTricklesPastTheLimit) {
  auto [updater, engine] = connected_pair();
  std::thread trickler([fd = engine.get()] {
    const std::string request = request_of_size(100);
    for (const char c : request) {
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::shutdown(fd, SHUT_WR);
  });
  // 100 bytes take 5 s to arrive; the limit is 0.5 s.
  const auto read = read_install_request(updater.get(), std::chrono::milliseconds(500));
  ::shutdown(updater.get(), SHUT_RDWR);
  trickler.join();
  ASSERT_TRUE(read.has_error()) << read.value();
  EXPECT_EQ(read.error().display(), "Updater request could not be read.");
}

TEST(InstallRequest, ChecksTheSchemaAndThePathMember) {
  struct Case {
    std::string_view text, message;
  } cases[] = {
      {"not json", "Updater request is invalid."},
      {"[]", "Updater request is invalid."},
      {R"({"packagePath":"/x"})", "Updater request schema is invalid."},
      {R"({"schema":1,"packagePath":"/x"})", "Updater request schema is invalid."},
      {R"({"schema":"vqx.privileged-update-request.v2","packagePath":"/x"})", "Updater request schema is invalid."},
      {R"({"schema":"vqx.privileged-update-request.v1"})", "Updater package path is missing."},
      {R"({"schema":"vqx.privileged-update-request.v1","packagePath":7})", "Updater package path is missing."},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_install_request(c.text).error().display(), c.message) << c.text;
  // A control character anywhere in the path: a NUL would end the text the
  // system calls see before the ".deb" that the rules saw.
  for (std::string_view path : {R"(/home/a/secret\u0000.deb)", R"(/home/a/p\u0001.deb)", R"(/home/a/p\n.deb)",
                                R"(/home/a/p\u001f.deb)", R"(/home/a/p\u007f.deb)", R"(\t/home/a/p.deb)"}) {
    const std::string text = R"({"schema":"vqx.privileged-update-request.v1","packagePath":")" + std::string(path) + "\"}";
    EXPECT_EQ(parse_install_request(text).error().display(), "Updater package path is invalid.") << path;
  }
  EXPECT_EQ(parse_install_request(R"({"extra":true,"packagePath":"/p","schema":"vqx.privileged-update-request.v1"})")
                .value(),
            "/p");
}

TEST(InstallResponse, HasItsExactCompactForms) {
  EXPECT_EQ(encode_install_response({.installed = true, .verified_version = "0.4.13", .failure_reason = std::nullopt}),
            R"({"failureReason":null,"message":"VQX Agent update installed and verified.",)"
            R"("schema":"vqx.privileged-update-response.v1","status":"installed","verifiedVersion":"0.4.13"})");
  EXPECT_EQ(encode_install_response(
                {.installed = false, .verified_version = std::nullopt, .failure_reason = "Updater request is invalid."}),
            R"({"failureReason":"Updater request is invalid.","message":"VQX Agent update was not completed.",)"
            R"("schema":"vqx.privileged-update-response.v1","status":"rejected","verifiedVersion":null})");
}

TEST(InstallResponse, CutsALongReasonTo237CharactersAndAnEllipsis) {
  EXPECT_EQ(bounded_failure_reason(std::string(300, 'r')), std::string(237, 'r') + "...");
  EXPECT_EQ(bounded_failure_reason(std::string(240, 'r')), std::string(240, 'r'));
  // Characters, not bytes: a two-byte character counts once and is never split.
  std::string accented;
  for (int i = 0; i < 241; ++i) accented += "\xC3\xA9";
  std::string kept;
  for (int i = 0; i < 237; ++i) kept += "\xC3\xA9";
  EXPECT_EQ(bounded_failure_reason(accented), kept + "...");
}

// A scratch passwords database: alice and bob are login accounts, "sys" a
// system account whose home is /dev, "devuser" a login account whose home is
// /dev (not a folder of its own).
class PackagePath : public ::testing::Test {
 protected:
  static constexpr uid_t kAlice = 4321;
  static constexpr uid_t kBob = 4322;

  PackagePath() {
    location_ = installed_package_location();
    location_.passwords_file = dir_ / "passwd";
    location_.login_defs = dir_ / "login.defs";
    vqx::test::write_file(dir_ / "passwd",
                          "root:x:0:0:root:/root:/bin/sh\n"
                          "alice:x:4321:4321::" + home_.string() + ":/bin/sh\n"
                          "bob:x:4322:4322::" + (dir_ / "bob").string() + ":/bin/sh\n"
                          "sys:x:5:5::/dev:/usr/sbin/nologin\n"
                          "devuser:x:4400:4400::/dev:/bin/sh\n",
                          0644);
    vqx::test::write_file(dir_ / "login.defs", "# comment\nUID_MIN\t\t 1000\nUID_MAX 60000\n", 0644);
    std::filesystem::create_directories(updates_);
    std::filesystem::create_directories(dir_ / "bob");
    vqx::test::write_file(package_, "package", 0600);
    give_to(home_, kAlice);
    give_to(dir_ / "bob", kBob);
  }

  static void give_to(const std::filesystem::path& path, uid_t uid) {
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
    }
  }

  // A package of alice's at `path`, with the folders on its way made hers.
  std::filesystem::path alices_package(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    vqx::test::write_file(path, "package", 0600);
    give_to(home_, kAlice);
    return path;
  }

  std::string check(const std::filesystem::path& path, uid_t sender = kAlice) {
    auto result = validate_path(path, sender, location_);
    return result.has_value() ? "ok" : result.error().display();
  }

  TempDir dir_;
  std::filesystem::path home_ = dir_ / "home-of-a-user";
  std::filesystem::path updates_ = home_ / ".local/state" / std::string(build::kAgentIdentifier) / "updates";
  std::filesystem::path package_ = updates_ / "VQX-Agent-0.4.13.deb";
  PackageLocation location_;
};

TEST_F(PackagePath, AcceptsAPrivatePackageInItsSendersUpdatesFolder) {
  EXPECT_EQ(location_.updates_segment, "/" + std::string(build::kAgentIdentifier) + "/updates/");
  EXPECT_EQ(check(package_), "ok");
  ::chmod(package_.c_str(), 0644);
  EXPECT_EQ(check(package_), "ok");
  // Root may name a login user's package.
  EXPECT_EQ(check(package_, 0), "ok");
  // A state folder moved by XDG_STATE_HOME, still inside the home.
  EXPECT_EQ(check(alices_package(home_ / "state/elsewhere" / std::string(build::kAgentIdentifier) /
                                 "updates/VQX-Agent-0.4.13.deb")),
            "ok");
}

TEST_F(PackagePath, CopiesWhatTheCheckOpenedNotWhatThePathNamesLater) {
  auto opened = validate_path(package_, kAlice, location_);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  vqx::test::write_file(updates_ / "other.deb", "other bytes", 0600);
  std::filesystem::rename(updates_ / "other.deb", package_);
  TempDir staging;
  auto staged = stage_package(opened->get(), staging.path());
  ASSERT_TRUE(staged.has_value()) << staged.error().display();
  EXPECT_EQ(vqx::test::read_file(staged->copy()), "package");
}

TEST_F(PackagePath, RefusesEverythingElse) {
  const std::string unsafe = "Updater package path or permissions are unsafe.";
  // Outside any home, though otherwise well named.
  const auto elsewhere = dir_ / "tmp/.local/state" / std::string(build::kAgentIdentifier) / "updates/VQX-Agent-1.0.0.deb";
  std::filesystem::create_directories(elsewhere.parent_path());
  vqx::test::write_file(elsewhere, "package", 0600);
  EXPECT_EQ(check(elsewhere), unsafe);
  EXPECT_EQ(check(elsewhere, 0), unsafe);
  // Without the extension.
  alices_package(updates_ / "VQX-Agent-0.4.13.pkg");
  EXPECT_EQ(check(updates_ / "VQX-Agent-0.4.13.pkg"), unsafe);
  // A link named like a package, pointing at a valid one.
  std::filesystem::create_symlink(package_, updates_ / "VQX-Agent-9.9.9.deb");
  EXPECT_EQ(check(updates_ / "VQX-Agent-9.9.9.deb"), unsafe);
  // Writable by its group or by others.
  for (unsigned mode : {0620u, 0602u}) {
    ::chmod(package_.c_str(), mode);
    EXPECT_EQ(check(package_), unsafe) << mode;
  }
  ::chmod(package_.c_str(), 0600);
  // A folder link that leads out of the updates folder.
  alices_package(home_ / "Downloads/VQX-Agent-0.4.13.deb");
  std::filesystem::create_directory_symlink(home_ / "Downloads", updates_ / "via");
  EXPECT_EQ(check(updates_ / "via/VQX-Agent-0.4.13.deb"), unsafe);
  // A folder of the path that is a link, even to a well-placed folder of the
  // same user: the walk follows no link, so a folder swapped for one between
  // the check and the copy could never lead root elsewhere.
  alices_package(home_ / "real/.local/state" / std::string(build::kAgentIdentifier) / "updates/VQX-Agent-0.4.13.deb");
  std::filesystem::create_directory_symlink(home_ / "real", home_ / "linked");
  EXPECT_EQ(check(home_ / "linked/.local/state" / std::string(build::kAgentIdentifier) / "updates/VQX-Agent-0.4.13.deb"),
            unsafe);
  // Names that step around: "." and "..", an empty name.
  for (std::string_view detour : {"/./", "/../updates/", "//"}) {
    const std::string text = updates_.string() + std::string(detour) + "VQX-Agent-0.4.13.deb";
    EXPECT_EQ(check(text), unsafe) << text;
  }
  // Relative, missing; a dangling link is a link like any other.
  EXPECT_EQ(check(std::filesystem::path("relative") / package_.relative_path()), "Updater package is unavailable.");
  EXPECT_EQ(check(updates_ / "VQX-Agent-missing.deb"), "Updater package is unavailable.");
  std::filesystem::create_symlink(updates_ / "nowhere", updates_ / "VQX-Agent-dangling.deb");
  EXPECT_EQ(check(updates_ / "VQX-Agent-dangling.deb"), unsafe);
}

// The request is bound to its sender's own files, in its own real home, and
// only for login accounts.
TEST_F(PackagePath, RefusesAnotherUsersPackageAndHomesThatAreNotTheirs) {
  const std::string unsafe = "Updater package path or permissions are unsafe.";
  // Another user naming alice's package, or a uid of no account.
  EXPECT_EQ(check(package_, kBob), unsafe);
  EXPECT_EQ(check(package_, 4399), unsafe);
  // A file in alice's folder that is not hers.
  ASSERT_EQ(::lchown(package_.c_str(), 0, 0), 0);
  EXPECT_EQ(check(package_), unsafe);
  EXPECT_EQ(check(package_, 0), unsafe);
  ASSERT_EQ(::lchown(package_.c_str(), kAlice, kAlice), 0);
  // A folder on the way that is not hers.
  ASSERT_EQ(::lchown(updates_.parent_path().c_str(), kBob, kBob), 0);
  EXPECT_EQ(check(package_), unsafe);
  ASSERT_EQ(::lchown(updates_.parent_path().c_str(), kAlice, kAlice), 0);
  // A home that is not hers.
  ASSERT_EQ(::lchown(home_.c_str(), 0, 0), 0);
  EXPECT_EQ(check(package_), unsafe);
  ASSERT_EQ(::lchown(home_.c_str(), kAlice, kAlice), 0);
  // A system account, and a login account, whose home is /dev.
  const std::string in_dev = "/dev/.local/state/" + std::string(build::kAgentIdentifier) + "/updates/VQX-Agent-0.4.13.deb";
  EXPECT_EQ(check(in_dev, 5), unsafe);
  EXPECT_EQ(check(in_dev, 4400), unsafe);
  EXPECT_EQ(check(in_dev, 0), unsafe);
  // A UID range that leaves alice out.
  vqx::test::write_file(dir_ / "login.defs", "UID_MIN 5000\n", 0644);
  EXPECT_EQ(check(package_), unsafe);
  EXPECT_EQ(check(package_, 0), unsafe);
}

TEST_F(PackagePath, RefusesAControlCharacterBeforeLookingAtAnything) {
  // A NUL would end the text the system calls see at "secret".
  alices_package(updates_ / "secret");
  for (const char control : {'\0', '\n', '\x1f', '\x7f'}) {
    const std::string text = (updates_ / "secret").string() + std::string(1, control) + ".deb";
    EXPECT_EQ(check(text), "Updater package path is invalid.") << static_cast<int>(control);
  }
}

TEST(LoginUidRange, ReadsLoginDefsOrFallsBackToItsDefaults) {
  TempDir dir;
  EXPECT_EQ(login_uid_range(dir / "missing").first, 1000u);
  EXPECT_EQ(login_uid_range(dir / "missing").last, 60000u);
  vqx::test::write_file(dir / "login.defs", "#UID_MIN 1\nUID_MIN 500\nUID_MAX   70000\nUID_MAXIMUM 3\n", 0644);
  EXPECT_EQ(login_uid_range(dir / "login.defs").first, 500u);
  EXPECT_EQ(login_uid_range(dir / "login.defs").last, 70000u);
}

TEST(PasswordsDatabase, NamesRootsHomeFromTheSystemsDatabase) {
  const auto entries = passwords_database(PackageLocation{});
  EXPECT_NE(std::find_if(entries.begin(), entries.end(),
                         [](const PasswordsEntry& e) { return e.uid == 0 && e.home == "/root"; }),
            entries.end());
}

class Staging : public ::testing::Test {
 protected:
  Staging() { std::filesystem::create_directories(parent_); }
  TempDir dir_;
  std::filesystem::path parent_ = dir_ / "staging";
};

TEST_F(Staging, MakesAPrivateCopyAndRemovesItWhenReleased) {
  vqx::test::write_file(dir_ / "p.deb", "package bytes", 0644);
  std::filesystem::path directory;
  {
    auto staged = stage_package(dir_ / "p.deb", parent_);
    ASSERT_TRUE(staged.has_value()) << staged.error().display();
    directory = staged->directory();
    EXPECT_EQ(directory.parent_path(), parent_);
    const std::string name = directory.filename().string();
    EXPECT_TRUE(name.starts_with("vqx-agent-update-")) << name;
    EXPECT_EQ(name.size(), 17u + 24u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 17), std::string::npos);
    EXPECT_EQ(vqx::test::file_mode(directory) & 07777, 0700u);
    EXPECT_EQ(staged->copy(), directory / "VQX-Agent-verified.deb");
    EXPECT_EQ(vqx::test::file_mode(staged->copy()) & 07777, 0600u);
    EXPECT_EQ(vqx::test::read_file(staged->copy()), "package bytes");
    EXPECT_EQ(file_sha256(staged->copy()).value(), file_sha256(dir_ / "p.deb").value());
  }
  EXPECT_FALSE(std::filesystem::exists(directory));
  EXPECT_EQ(vqx::test::read_file(dir_ / "p.deb"), "package bytes");
}

TEST_F(Staging, RefusesWhatIsNotAPackageFileAndLeavesNothingBehind) {
  vqx::test::write_file(dir_ / "empty.deb", "", 0600);
  ASSERT_EQ(::mkfifo((dir_ / "fifo.deb").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir_ / "empty.deb", dir_ / "link.deb");
  EXPECT_EQ(stage_package(dir_ / "empty.deb", parent_).error().display(), "Updater package size or type is unsafe.");
  EXPECT_EQ(stage_package(dir_ / "fifo.deb", parent_).error().display(), "Updater package size or type is unsafe.");
  EXPECT_EQ(stage_package(dir_ / "link.deb", parent_).error().display(),
            "Updater package could not be opened safely.");
  vqx::test::write_file(dir_ / "p.deb", "x", 0600);
  EXPECT_EQ(stage_package(dir_ / "p.deb", dir_ / "no-such-parent").error().display(),
            "Updater could not create private root staging.");
  EXPECT_TRUE(std::filesystem::is_empty(parent_));
}

TEST(FileSha256, IsLowerCaseHexOrTheReadMessage) {
  TempDir dir;
  vqx::test::write_file(dir / "abc", "abc", 0600);
  EXPECT_EQ(file_sha256(dir / "abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(file_sha256(dir / "missing").error().display(), "Updater package could not be read.");
}

}  // namespace
}  // namespace vqx::updater
