// The retained start-backup in the state directory: kept whole, private, and
// refused when it cannot be read back.
#include "agent/fleet/retained_command.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/error_printing.h"
#include "support/temp_dir.h"

namespace vqx::fleet {
namespace {

// Builds one fully filled start-backup record and drives the save, load and remove functions
// against temporary directories. The round trip changes only the last backup time and compares
// whole records, so a field lost on disk shows up as inequality. The refusal test bypasses the
// saver and writes the file by hand, under the name the round trip also checks.
RetainedCommand retained() {
  RetainedCommand r;
  r.pending.command.command_id = "cmd_0123456789abcdef01234567";
  r.pending.command.repository_id = "repo_0123456789";
  r.pending.command.issued_at = "2027-01-03T12:00:00Z";
  r.pending.command.expires_at = "2027-01-03T12:10:00Z";
  r.pending.command.action = "start-backup";
  r.pending.event_id = "evt_0123456789abcdef0123";
  r.pending.sender.schema = "vqx.device-credential.v1";
  r.pending.sender.issued_at = "2027-01-01T00:00:00Z";
  r.pending.sender.expires_at = "2028-01-01T00:00:00Z";
  r.pending.sender.device_id = "dev_target0123456789abcdef";
  r.pending.sender.tenant_id = "tenant_1";
  r.pending.sender.repository_id = "repo_0123456789";
  r.pending.sender.role = "target";
  r.pending.sender.platform = "linux";
  r.pending.sender.signing_public_key = "c2lnbmluZw";
  r.pending.sender.encryption_public_key = "ZW5jcnlwdGlvbg";
  r.last_backup_at = "2027-01-03T11:00:00Z";
  return r;
}

TEST(RetainedFleetCommand, IsKeptWholeInAPrivateFileUntilRemoved) {
  test::TempDir dir;
  const auto state = dir / "state";
  // Nothing has created this directory yet, so a missing record must load as success with an empty
  // optional, not as an error.
  auto none = load_retained_command(state);
  ASSERT_TRUE(none.has_value()) << none.error().display();
  EXPECT_FALSE(none.value());

  // Removal comes only after the loop, so the second pass saves over the first pass's file. A time
  // left behind from the first pass would then break the comparison with the empty optional.
  for (auto last_backup : {std::optional<std::string>("2027-01-03T11:00:00Z"), std::optional<std::string>()}) {
    auto kept = retained();
    kept.last_backup_at = last_backup;
    ASSERT_TRUE(save_retained_command(state, kept).has_value());
    EXPECT_EQ(test::file_mode(state / "fleet-backup-command.json"), 0600u);
    auto loaded = load_retained_command(state);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    EXPECT_EQ(loaded.value(), kept);
  }
  ASSERT_TRUE(remove_retained_command(state).has_value());
  EXPECT_FALSE(std::filesystem::exists(state / "fleet-backup-command.json"));
  EXPECT_TRUE(remove_retained_command(state).has_value()) << "nothing to remove is no failure";
}

TEST(RetainedFleetCommand, ARecordThatCannotBeReadBackIsRefused) {
  // The last two texts differ only in the schema version, v2 against v1. With v1 the record is
  // still refused, as its command and sender are empty objects.
  const std::string bad[] = {
      "not json",
      R"({"schema":"vqx.retained-fleet-command.v2","eventId":"e","command":"{}","sender":"{}","lastBackupAt":null})",
      R"({"schema":"vqx.retained-fleet-command.v1","eventId":"e","command":"{}","sender":"{}","lastBackupAt":null})",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    test::TempDir dir;
    test::write_file(dir / "fleet-backup-command.json", text);
    const auto loaded = load_retained_command(dir.path());
    ASSERT_TRUE(loaded.has_error());
    EXPECT_EQ(loaded.error().display(), kRetainedCommandInvalid);
  }
}

}  // namespace
}  // namespace vqx::fleet
