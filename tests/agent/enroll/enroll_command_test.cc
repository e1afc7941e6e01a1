// enroll and accept-key end to end: the real vqx-agent against a running
// vqx-testservice with one simulated target, temporary state and secret store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>


#include "config/agent_config.h"
#include "keychain/item_secret_store.h"
#include "product/build_config.h"
#include "settings/runtime_status.h"
#include "state/state_directory.h"
#include "support/error_printing.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "support/testservice_process.h"
#include "text/base64url.h"

namespace vqx {
namespace {

// Drives the enroll and accept-key commands of the built agent and checks what they print, what
// they store and what they refuse. The fixture starts a service with one target and gives the
// agent a private state folder and data home, where its key store also lives. A normal run gets an
// invitation from the service, passes it to enroll on standard input, and then lets accept-key
// fetch the repository key. Because accept-key reads the saved enrollment, it has to come second.
// The refusal tests compare folder contents as maps of names and bytes, so a stray or altered file
// shows up.
constexpr std::string_view kEnrolledLines =
    "VQX Agent enrollment completed. Device identity is protected by the VQX key store.\n"
    "Repository state: awaiting a repository key from the authorized VQX target.\n";
constexpr std::string_view kAcceptedLine =
    "VQX repository key accepted from the authorized target and protected by the VQX key store.\n";
constexpr std::string_view kNoOfferLine =
    "No repository-key offer is waiting yet. The background agent will keep checking.\n";

// Every file below `root`, with its bytes.
std::map<std::string, std::string> files_below(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  // The directory iterator would throw for a missing folder. Returning an empty map lets the
  // "nothing left behind" checks treat a folder that was never created like an empty one.
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Keys are paths relative to the root, so a file directly inside the key store folder is
    // listed under its bare account name.
    if (entry.is_regular_file()) files[entry.path().lexically_relative(root).string()] = test::read_file(entry.path());
  }
  return files;
}

// Every test gets its own service, target and folders, so invitations, offers and faults do not
// carry over from one test to the next.
class EnrollCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service has to come up first: its CA file is needed by the admin requests here and by
    // each agent started later.
    service_ = std::make_unique<test::TestServiceProcess>(test::service_in(service_dir_));
    ::setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);  // for the admin requests of this process
    // The printed text identifies the target and is also the name of its folder below "targets",
    // where the first test looks for the target's copy of the key.
    target_ = test::run_service_command("add-target", service_dir_);
  }

  test::ProgramResult agent(std::vector<std::string> arguments, std::string input = {},
                            const std::filesystem::path& xdg = {}) {
    // The child gets just these three variables as its environment, which keeps its data home and
    // trusted CA inside the fixture. An empty xdg argument means the fixture's own data home.
    return test::run_program({test::built_program("src/agent/vqx-agent"),
                              std::move(arguments),
                              std::move(input),
                              {{"SSL_CERT_FILE", service_->ca_file().string()},
                               {"HOME", (dir_ / "home").string()},
                               {"XDG_DATA_HOME", (xdg.empty() ? xdg_ : xdg).string()}}});
  }

  // The invitation travels on standard input and not in the argument list. Passing another state
  // folder and another data home makes the same program act as a second computer.
  test::ProgramResult enroll(std::string input, const std::filesystem::path& state, const std::filesystem::path& xdg = {}) {
    return agent({"enroll", "--invitation-stdin", "--api", service_->api_origin(), "--connect",
                  service_->connect_origin(), "--trust", service_->trust_file().string(), "--state", state.string()},
                 std::move(input), xdg);
  }

  test::ProgramResult accept_key() {
    return agent({"accept-key", "--trust", service_->trust_file().string(), "--state", state_.string()});
  }

  // Mirrors the agent's key store layout below XDG_DATA_HOME, one file per account. If that layout
  // changes, this path must change with it, or the checks that expect no secret would pass by
  // looking in the wrong place.
  std::filesystem::path keychain() const {
    return xdg_ / std::string(build::kAgentIdentifier) / "keychain" /
           (std::string(build::kAgentIdentifier) + ".identity.v1");
  }

  // The folder must stay the first member: the paths below are built from it, and since members
  // are destroyed in reverse order it outlives the service that works inside it.
  test::TempDir dir_;
  std::filesystem::path service_dir_ = dir_ / "service";
  std::filesystem::path state_ = dir_ / "state";
  std::filesystem::path xdg_ = dir_ / "xdg";
  std::unique_ptr<test::TestServiceProcess> service_;
  std::string target_;
};

TEST_F(EnrollCommand, EnrollsAcceptsTheTargetsKeyAndKeepsEverySecretOutOfFilesAndOutput) {
  const std::string invitation = test::run_service_command("invite", service_dir_);
  // The spaces and line ends around the invitation must be trimmed, so text piped from a file or
  // another command works.
  const auto enrolled = enroll("\n  " + invitation + " \r\n", state_);
  ASSERT_EQ(enrolled.exit_status, 0) << enrolled.err;
  EXPECT_EQ(enrolled.out, kEnrolledLines);
  EXPECT_EQ(enrolled.err, "");

  const auto config = StateDirectory(state_).load_config();
  ASSERT_TRUE(config.has_value()) << config.error().display();
  EXPECT_EQ(config->api_origin, service_->api_origin());
  const auto status = StateDirectory(state_).load_status().value();
  EXPECT_TRUE(status.enrolled);
  EXPECT_EQ(status.state, "waiting-for-target");
  EXPECT_EQ(status.message, "Enrollment completed. Waiting for the authorized target key.");

  const auto secrets = files_below(keychain());
  // Enrollment creates just the signing and the encryption secret. The repository secret is added
  // only when accept-key succeeds.
  ASSERT_EQ(secrets.size(), 2u);
  ASSERT_EQ(secrets.count(std::string(kSigningSeedAccount)), 1u);
  ASSERT_EQ(secrets.count(std::string(kEncryptionSecretAccount)), 1u);
  for (const auto& [name, bytes] : secrets) {
    EXPECT_EQ(bytes.size(), 32u) << name;
    EXPECT_EQ(test::file_mode(keychain() / name), 0600u) << name;
  }
  // Neither the invitation nor any private key appears in a state file.
  for (const auto& [name, text] : files_below(state_)) {
    EXPECT_EQ(text.find(invitation), std::string::npos) << name;
    for (const auto& [account, secret] : secrets) {
      // Each secret is searched for both as base64url text, the form it could take in a JSON file,
      // and as its raw 32 bytes.
      EXPECT_EQ(text.find(base64url_encode(secret)), std::string::npos) << name << " " << account;
      EXPECT_EQ(text.find(secret), std::string::npos) << name << " " << account;
    }
  }

  const auto accepted = accept_key();
  ASSERT_EQ(accepted.exit_status, 0) << accepted.err;
  EXPECT_EQ(accepted.out, kAcceptedLine);
  // Comparing with the target's own copy shows that the key arrived unchanged, not merely that
  // some key was stored.
  EXPECT_EQ(test::read_file(keychain() / std::string(kRepositorySecretAccount)),
            test::read_file(service_dir_ / "targets" / target_ / "repository-secret"));

  // The first call has already taken the offer, so this one finds none. The wait is set to 100 ms
  // to keep the test short, and finding no offer still counts as success.
  test::set_service_faults(*service_, {{"rendezvous-wait-ms", "100"}});
  const auto again = accept_key();
  ASSERT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(again.out, kNoOfferLine);
}

// Whether some process waits in /proc/locks for the lock on the file with `inode`.
bool lock_waited_for(ino_t inode) {
  std::ifstream locks("/proc/locks");
  // The kernel writes the file as major:minor:inode followed by a space. The colon and the space
  // pin both ends of the number, so inode 12 matches in "08:01:12 0" but not in "08:01:112 0" or
  // "08:01:123 0".
  const std::string file = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    // An arrow marks a process that is blocked on a lock. Without this test the holder's own line
    // would match as well.
    if (line.find("->") != std::string::npos && line.find(file) != std::string::npos) return true;
  }
  return false;
}

// Two enrollments into one state folder at once: the second waits for the
// state folder's lock, finds the first one's enrollment and refuses, so the
// service never gets a device that "config.json" does not name.
TEST_F(EnrollCommand, ASecondEnrollmentIntoTheSameFolderWaitsForTheFirstAndRefuses) {
  std::filesystem::create_directories(state_);
  // The lock is taken on the state folder itself, opened as a directory. The test holds it in
  // place of a first enrollment that is still under way.
  int held = ::open(state_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  struct stat lock_file {};
  ASSERT_EQ(::fstat(held, &lock_file), 0);

  std::atomic<bool> finished = false;
  test::ProgramResult second;
  // The call returns only when the agent exits, and the agent cannot go on while the lock is held,
  // so it needs a thread of its own. Its result may be read only after the join.
  std::thread running([&] {
    second = enroll(test::run_service_command("invite", service_dir_), state_);
    finished = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool waited = false;
  // The loop ends when the agent is seen waiting, when it exits without waiting, or at the
  // deadline. Only the first sets the flag that is checked below.
  while (!finished && !waited && std::chrono::steady_clock::now() < deadline) {
    waited = lock_waited_for(lock_file.st_ino);
    if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The first enrollment completes while the second waits.
  test::write_file(StateDirectory(state_).config_file(), "{}");
  ::close(held);
  // The join must follow the close: while the descriptor is open the agent stays blocked, and the
  // join would wait with it.
  running.join();
  EXPECT_TRUE(waited) << "the second enrollment did not wait for the state folder's lock";
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.err, "VQX Agent: This computer already has an VQX Agent enrollment\n");
  EXPECT_EQ(test::read_file(StateDirectory(state_).config_file()), "{}");
}

TEST_F(EnrollCommand, EnrolledMacRefusesAnotherEnrollmentWithoutSpendingItsInvitation) {
  ASSERT_EQ(enroll(test::run_service_command("invite", service_dir_), state_).exit_status, 0);
  const std::string config = test::read_file(StateDirectory(state_).config_file());
  const auto secrets = files_below(keychain());

  const std::string second = test::run_service_command("invite", service_dir_);
  const auto refused = enroll(second, state_);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err, "VQX Agent: This computer already has an VQX Agent enrollment\n");
  EXPECT_EQ(test::read_file(StateDirectory(state_).config_file()), config);
  // The maps hold names and bytes, so this catches a replaced key as well as an added or removed
  // one.
  EXPECT_EQ(files_below(keychain()), secrets);
  // The service never saw the second invitation: another Mac can still use it.
  EXPECT_EQ(enroll(second, dir_ / "other-state", dir_ / "other-xdg").exit_status, 0);
}

TEST_F(EnrollCommand, EnrolledMacStillChecksTheInvitationAndTheTrustFileFirst) {
  ASSERT_EQ(enroll(test::run_service_command("invite", service_dir_), state_).exit_status, 0);
  // With the service stopped, the answers below can come only from checks the agent makes locally.
  service_->stop();
  EXPECT_EQ(enroll("inv with space", state_).err, "VQX Agent: The VQX one-time enrollment invitation is invalid\n");
  // This calls agent() because the enroll() helper always passes the real trust file. The missing
  // file must be reported ahead of the existing enrollment.
  const auto no_trust = agent({"enroll", "--invitation-stdin", "--trust", (dir_ / "missing.json").string(), "--state",
                               state_.string()},
                              "inv_whatever");
  const std::string missing = (dir_ / "missing.json").string();
  EXPECT_EQ(no_trust.err, "VQX Agent: VQX could not access the requested local data\n  open " + missing +
                              ": No such file or directory\n  The trust pin " + missing +
                              " is missing; install the VQX Agent package or name another with --trust PATH.\n");
  // The text has 12 characters, fewer than the 39 that another test sees refused as invalid. The
  // enrollment is reported here instead, so the length is checked after it.
  EXPECT_EQ(enroll("inv_whatever", state_).err, "VQX Agent: This computer already has an VQX Agent enrollment\n");
}

TEST_F(EnrollCommand, RefusedInvitationsLeaveNothingBehind) {
  // The rows follow an invitation through its checks. Bytes that are not UTF-8 fail at decoding;
  // empty text and inner whitespace, including a no-break space, fail next; then comes the length,
  // where 39 and 81 characters are refused. A text of 80 passes all of these and is turned down as
  // unknown or used. The split literal keeps the "a" of "abc" from being read as part of the hex
  // escape.
  const std::pair<std::string, std::string> cases[] = {
      {"", "The VQX one-time enrollment invitation is invalid"},
      {" \n\t ", "The VQX one-time enrollment invitation is invalid"},
      {"inv_abc def", "The VQX one-time enrollment invitation is invalid"},
      {"inv_\xC2\xA0" "abc", "The VQX one-time enrollment invitation is invalid"},
      {"\xff\xfe", "VQX could not access the requested local data\n  decode invitation: Invalid or incomplete multibyte or wide character"},
      {std::string(39, 'a'), "The VQX enrollment invitation is invalid"},
      {std::string(81, 'a'), "The VQX enrollment invitation is invalid"},
      {std::string(80, 'a'),
       "The one-time invitation is invalid, expired, already used, or belongs to a different device role"},
  };
  for (const auto& [input, message] : cases) {
    const auto result = enroll(input, state_);
    EXPECT_EQ(result.exit_status, 1) << input;
    EXPECT_EQ(result.err, "VQX Agent: " + message + "\n") << input;
    // All rows share one state folder and data home, so this also ensures that no row starts with
    // leftovers of an earlier one.
    EXPECT_TRUE(files_below(state_).empty()) << input;
    EXPECT_TRUE(files_below(xdg_).empty()) << input;
  }
}

TEST_F(EnrollCommand, OnlyTheFirst4096BytesOfStandardInputAreRead) {
  const std::string invitation = test::run_service_command("invite", service_dir_);
  // The spaces fill the input to exactly 4096 bytes; an invitation of 80 characters would get 4016
  // of them. The words added next start at byte 4097, and reading any of them would put whitespace
  // inside the invitation and have it refused.
  std::string input = invitation + std::string(4096 - invitation.size(), ' ');
  input += "trailing words that are never read";
  const auto result = enroll(input, state_);
  EXPECT_EQ(result.exit_status, 0) << result.err;
}

TEST_F(EnrollCommand, AcceptKeyNeedsTheEnrollmentAndItsTrustPin) {
  // Before enrollment there is no config.json, so the error names that file and tells the user
  // which command to run first.
  EXPECT_EQ(accept_key().err, "VQX Agent: VQX could not access the requested local data\n  lstat " +
                                  (state_ / "config.json").string() +
                                  ": No such file or directory\n  This computer is not enrolled in this state "
                                  "directory; run vqx-agent enroll first.\n");
  ASSERT_EQ(enroll(test::run_service_command("invite", service_dir_), state_).exit_status, 0);

  std::string pin = test::read_file(service_->trust_file());
  const auto key_id = pin.find("vqx-test-");
  ASSERT_NE(key_id, std::string::npos);
  // Both texts have nine characters, so only the key id changes and the rest of the trust file
  // stays byte for byte the same.
  pin.replace(key_id, 9, "vqx-else-");
  test::write_file(dir_ / "other-trust.json", pin, 0644);
  const auto refused = agent({"accept-key", "--trust", (dir_ / "other-trust.json").string(), "--state", state_.string()});
  EXPECT_EQ(refused.err, "VQX Agent: The installed VQX trust pin does not match this enrollment\n");
  EXPECT_FALSE(std::filesystem::exists(keychain() / std::string(kRepositorySecretAccount)));
}

TEST_F(EnrollCommand, AcceptKeyReportsAnOfferItMustRefuse) {
  ASSERT_EQ(enroll(test::run_service_command("invite", service_dir_), state_).exit_status, 0);
  // The fault is set after enrolling, so only the key offer is affected. A refused offer exits
  // with 1, unlike a missing one, which exits with 0.
  test::set_service_faults(*service_, {{"sender-credential", "expired"}});
  const auto refused = accept_key();
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err, "VQX Agent: VQX repository-key sender is not an authorized target\n");
  EXPECT_FALSE(std::filesystem::exists(keychain() / std::string(kRepositorySecretAccount)));
}

}  // namespace
}  // namespace vqx
