// What every fleet result says about the agent, and how failures are written.
#include "agent/fleet/fleet_report.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "product/build_config.h"
#include "support/temp_dir.h"
#include "text/utf8.h"

namespace vqx::fleet {
namespace {

namespace fs = std::filesystem;

// One report is built from known settings, status, folders and a fixed time and compared field by
// field. A second one, built from default settings and status, shows the two readiness flags the
// other way round. The other test starts from an empty result and records two failures into it,
// which covers both cutting a long text and replacing an earlier one.
TEST(FleetReport, AgentFieldsComeFromSettingsStatusAndTheFolders) {
  test::TempDir dir;
  fs::create_directories(dir / "docs");
  AgentConfig config;
  config.device_id = "dev_agent0123456789abcdef";
  config.repository_id = "repo_1";
  AgentSettings settings;
  settings.sources = {(dir / "docs").string(), "/", (dir / "gone").string()};
  AgentRuntimeStatus status;
  status.active = true;
  status.latest_agent_version = "0.5.0";
  status.agent_update_available = true;
  status.last_backup_at = "2026-01-01T00:00:00Z";
  // 499 one-byte characters and one two-byte character make 501 bytes. A cut at 500 would split
  // the last character, so the report keeps 499.
  status.last_error = std::string(499, 'e') + "\xC3\xA9";
  // An empty plain file at the socket path is enough for autonomous_update_ready; the later report
  // points at a path where nothing exists and gets false.
  test::write_file(dir / "updater.sock", "");

  const FleetResult r = agent_fleet_result({config, settings, status, dir / "updater.sock", UtcTime{1'800'000'000, 0}});
  // A stored "/" is valid in the settings but never in a result: it is left out.
  EXPECT_EQ(r.configured_sources, (std::vector<std::string>{(dir / "docs").string(), (dir / "gone").string()}));
  EXPECT_EQ(r.inaccessible_sources, std::vector<std::string>{(dir / "gone").string()});
  EXPECT_FALSE(r.permission_ready);
  EXPECT_TRUE(r.active_backup);
  EXPECT_TRUE(r.autonomous_update_ready);
  EXPECT_EQ(r.current_version, build::kAgentVersion);
  EXPECT_EQ(r.latest_version, "0.5.0");
  EXPECT_TRUE(r.update_available);
  EXPECT_EQ(r.completed_at, "2027-01-15T08:00:00+00:00");
  EXPECT_EQ(r.last_contact_at, "2027-01-15T08:00:00+00:00");
  EXPECT_EQ(r.last_backup_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(r.last_error, std::string(499, 'e'));
  EXPECT_EQ(r.status, kFleetStatusCompleted);
  EXPECT_EQ(r.message, "VQX Agent completed the fleet command.");

  // The report itself carries no command id, target or action; they are filled in on a copy before
  // validate can accept it.
  FleetResult answered = r;
  answered.command_id = "cmd_0123456789abcdef0123";
  answered.target_device_id = "dev_target0123456789abcdef";
  answered.action = "validate-agent";
  EXPECT_TRUE(answered.validate("repo_1", answered.target_device_id).has_value());

  const FleetResult ready = agent_fleet_result({config, {}, {}, dir / "no-socket", UtcTime{}});
  EXPECT_FALSE(ready.autonomous_update_ready);
  EXPECT_TRUE(ready.permission_ready);
}

TEST(FleetReport, AFailureFillsMessageAndLastErrorCutOnACharacterBoundary) {
  FleetResult r;
  const std::string text = std::string(499, 'x') + "\xC3\xA9 and more";
  record_fleet_failure(r, text);
  EXPECT_EQ(r.status, kFleetStatusFailed);
  EXPECT_EQ(r.message, std::string(499, 'x'));
  EXPECT_EQ(r.last_error, r.message);
  EXPECT_TRUE(is_valid_utf8(r.message));

  // A second failure on the same result replaces both texts, so nothing of the first 499 bytes
  // remains.
  record_fleet_failure(r, "VQX Agent could not read a file.");
  EXPECT_EQ(r.message, "VQX Agent could not read a file.");
  EXPECT_EQ(r.last_error, "VQX Agent could not read a file.");
}

}  // namespace
}  // namespace vqx::fleet
