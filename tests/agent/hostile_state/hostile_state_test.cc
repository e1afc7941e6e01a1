// Every state file in every damaged form, against the commands that read or
// write it: status, ui-status, configure and backup-all (whose run also takes
// the lock, reads the policies and writes status, progress, timing and
// evidence). None may crash or fail with anything but one line of message;
// nothing is ever written through a link or outside the state directory.
// The commands run in this process, as the program's main would run them:
// one enrolled state, backed up once, is copied afresh for every case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <span>
#include <utility>
#include <sstream>

#include "agent/cli/command.h"
#include "keychain/item_secret_store.h"
#include "os/unique_fd.h"
#include "settings/agent_settings.h"
#include "settings/backup_records.h"
#include "state/state_directory.h"
#include "support/enrolled_agent_test.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"

namespace vqx {
namespace {

constexpr const char* kStateFiles[] = {
    "config.json",         "settings.json",       "transfer-policy.json", "managed-policy.json",
    "status.json",         "backup-progress.json", "backup-timing.json",  "recovery-ready.json",
    "backup-worker.lock",  "cancel-backup",       "spool",
};

struct DamagedForm {
  std::string_view what;
  // Only the file's content is damaged; what stands in its place is still a private regular file.
  bool content_only;
  // Puts the damaged file at `path`; `outside` is a file beyond the state directory it may point to.
  std::function<void(const std::filesystem::path& path, const std::filesystem::path& outside)> make;
};

// Replaces whatever is at `path` (a directory included) with a file.
void put(const std::filesystem::path& path, std::string_view content, unsigned mode = 0600) {
  std::filesystem::remove_all(path);
  test::write_file(path, content, mode);
}

std::string valid_json_of(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return "{}";
  return test::read_file(path);
}

constexpr std::string_view kDirectoryWithAnEntry = "a directory with an entry";
constexpr std::string_view kEmptyDirectory = "an empty directory";

const std::vector<DamagedForm>& damaged_forms() {
  static const std::vector<DamagedForm> forms = {
      {"truncated", true, [](const auto& p, const auto&) {
         const std::string whole = valid_json_of(p);
         put(p, whole.substr(0, whole.size() / 2));
       }},
      {"empty", true, [](const auto& p, const auto&) { put(p, ""); }},
      {"oversized", true, [](const auto& p, const auto&) {
         put(p, "{\"schema\":\"" + std::string(2'000'000, 'x') + "\"}");
       }},
      {"of another schema", true, [](const auto& p, const auto&) { put(p, "{\"schema\":\"vqx.something-else.v9\"}"); }},
      {"with a duplicate key", true, [](const auto& p, const auto&) {
         std::string whole = valid_json_of(p);
         const auto brace = whole.find('{');
         if (brace != std::string::npos) whole.insert(brace + 1, "\"schema\":\"x\",");
         put(p, whole);
       }},
      {"not UTF-8", true, [](const auto& p, const auto&) { put(p, "{\"schema\":\"\xff\xfe\"}"); }},
      {kDirectoryWithAnEntry, false, [](const auto& p, const auto&) {
         std::filesystem::remove_all(p);
         std::filesystem::create_directories(p / "inside");
       }},
      {kEmptyDirectory, false, [](const auto& p, const auto&) {
         std::filesystem::remove_all(p);
         std::filesystem::create_directories(p);
       }},
      {"a dangling link", false, [](const auto& p, const auto& outside) {
         std::filesystem::remove_all(p);
         std::filesystem::create_symlink(outside.parent_path() / "missing", p);
       }},
      {"a link to another file", false, [](const auto& p, const auto& outside) {
         std::filesystem::remove_all(p);
         std::filesystem::create_symlink(outside, p);
       }},
      {"readable by group and others", false, [](const auto& p, const auto&) {
         if (!std::filesystem::is_regular_file(p)) put(p, "{}");
         ::chmod(p.c_str(), 0644);
       }},
  };
  return forms;
}

constexpr std::string_view kOutsideContent = "outside the state directory";

class HostileState : public test::EnrolledAgentTest {
 protected:
  void SetUp() override {
    EnrolledAgentTest::SetUp();
    // The commands run here read the secret store and home the enrolled program used.
    for (const auto& [name, value] : environment()) ::setenv(name.c_str(), value.c_str(), 1);
    std::filesystem::create_directories(source_);
    test::write_file(source_ / "file", "content");
    AgentSettings settings;
    settings.enabled = true;
    settings.sources = {source_.string()};
    ASSERT_TRUE(StateDirectory(state_).save(settings).has_value());
    // One good run first, so every state file exists in its valid form before it is damaged.
    const auto first = run_command(backup_all_command());
    ASSERT_EQ(first, "") << first;
    std::filesystem::create_directories(outside_.parent_path());
    std::filesystem::copy(state_, pristine_, std::filesystem::copy_options::recursive |
                                                 std::filesystem::copy_options::copy_symlinks);
  }

  std::vector<std::string> backup_all_command() const {
    return {"backup-all", "--state", state_.string(), "--trust", trust()};
  }

  // Runs one command line as the program's main would; returns the message it
  // would print after "VQX Agent: " (empty when the command succeeded).
  std::string run_command(const std::vector<std::string>& arguments, std::string_view input = {}) const {
    test::write_file(input_, input);
    const UniqueFd input_fd(::open(input_.c_str(), O_RDONLY | O_CLOEXEC));
    std::ostringstream out;
    Env env(open_default_secret_store);
    const auto outcome = cli::run(arguments, out, input_fd.get(), env);
    return outcome.has_error() ? outcome.error().display() : std::string();
  }

  void restore_pristine_state() const {
    std::filesystem::remove_all(state_);
    std::filesystem::copy(pristine_, state_, std::filesystem::copy_options::recursive |
                                                 std::filesystem::copy_options::copy_symlinks);
    std::filesystem::remove_all(outside_.parent_path());
    std::filesystem::create_directories(outside_.parent_path());
    test::write_file(outside_, kOutsideContent);
  }

  // Every damaged form of every state file in `files` against `command`.
  void expect_every_damage_survived(const std::vector<std::string>& command, std::string_view input = {},
                                    std::span<const char* const> files = kStateFiles) const {
    for (const char* file : files) {
      for (const DamagedForm& form : damaged_forms()) expect_damage_survived(command, input, file, form);
    }
  }

  // Returns the command's message.
  std::string expect_damage_survived(const std::vector<std::string>& command, std::string_view input,
                                     const char* file, const DamagedForm& form) const {
    restore_pristine_state();
    form.make(state_ / file, outside_);
    const std::string message = run_command(command, input);
    const std::string where = std::string(file) + " " + std::string(form.what) + ", " + command.front();
    EXPECT_EQ(message.find('\n'), std::string::npos) << where << ": " << message;
    EXPECT_EQ(test::read_file(outside_), kOutsideContent) << where;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside_.parent_path()), {}), 1) << where;
    return message;
  }

  std::filesystem::path source_ = dir_ / "source";
  std::filesystem::path outside_ = dir_ / "outside" / "victim.json";
  std::filesystem::path pristine_ = dir_ / "pristine";
  std::filesystem::path input_ = dir_ / "input";
};

TEST_F(HostileState, StatusAndUiStatusReadEveryDamagedFileSafely) {
  expect_every_damage_survived({"status", "--state", state_.string()});
  expect_every_damage_survived({"ui-status", "--state", state_.string()});
}

TEST_F(HostileState, ConfigureWritesNothingThroughTheDamage) {
  expect_every_damage_survived({"configure", "--json-stdin", "--state", state_.string()},
                               test::read_file(StateDirectory(pristine_).settings_file()));
}

// A relay that is off ends every run right after its preparation, having
// read and written every state file a failed run touches (a successful run
// writes the same files through the same savers), without the wait for
// receipts a real transfer takes.
TEST_F(HostileState, BackupAllRefusesOrRepairsEveryDamagedSettingOrStatus) {
  test::set_service_faults(*service_, {{"directory", "relay-off"}});
  expect_every_damage_survived(backup_all_command(), {}, std::span(kStateFiles).first(5));
}

// Even a failed run records its progress and timing, over an empty directory
// that stood in their place too.
TEST_F(HostileState, BackupAllRefusesOrRepairsEveryDamagedRecordOfItsRuns) {
  test::set_service_faults(*service_, {{"directory", "relay-off"}});
  for (const char* file : std::span(kStateFiles).subspan(5, 3)) {
    for (const DamagedForm& form : damaged_forms()) {
      expect_damage_survived(backup_all_command(), {}, file, form);
      if (form.what != kEmptyDirectory || std::string_view(file) == "recovery-ready.json") continue;
      std::error_code ec;
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(state_ / file, ec))) << file;
    }
  }
}

TEST_F(HostileState, BackupAllRefusesOrRepairsEveryDamagedLockMarkerOrSpool) {
  test::set_service_faults(*service_, {{"directory", "relay-off"}});
  expect_every_damage_survived(backup_all_command(), {}, std::span(kStateFiles).subspan(8));
}

// Only a successful run writes the evidence; whatever its old content, only
// what stands in the file's place matters to that writer. Whatever stands
// there is replaced, except a directory holding something, which may be
// someone's: it is kept and named.
TEST_F(HostileState, BackupAllSavesItsEvidenceOverEveryDamagedForm) {
  const auto evidence = StateDirectory(state_).recovery_ready_file();
  bool content_tried = false;
  for (const DamagedForm& form : damaged_forms()) {
    if (form.content_only && std::exchange(content_tried, true)) continue;
    const std::string message = expect_damage_survived(backup_all_command(), {}, "recovery-ready.json", form);
    if (form.what == kDirectoryWithAnEntry) {
      EXPECT_EQ(message, "VQX Agent cannot save " + evidence.string() +
                             " because a folder with contents has that name; move or remove that folder");
      EXPECT_TRUE(std::filesystem::is_directory(evidence / "inside"));
      continue;
    }
    EXPECT_EQ(message, "") << form.what;
    const auto saved = load_recovery_ready(evidence);
    EXPECT_TRUE(saved.has_value() && saved.value().has_value()) << form.what;
  }
}

}  // namespace
}  // namespace vqx
