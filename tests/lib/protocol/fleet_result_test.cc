#include "protocol/fleet_result.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/error_printing.h"
#include "text/json_value.h"

namespace vqx {
namespace {

// This and kTarget are the values that validate() is told to expect; result() copies both, so it
// matches.
constexpr std::string_view kRepository = "repo_fleet";
constexpr std::string_view kTarget = "dev_target";

FleetResult result() {
  FleetResult r;
  r.command_id = "cmd_0123456789abcdef";
  r.repository_id = std::string(kRepository);
  r.agent_device_id = "dev_agent";
  r.target_device_id = std::string(kTarget);
  r.completed_at = "2027-01-15T08:00:00Z";
  r.action = "list-directories";
  r.status = std::string(kFleetStatusCompleted);
  r.message = "Listed 1 folder";
  r.current_version = "1.2.3";
  r.configured_sources = {"/home/ann/Documents"};
  // The entry gives path, name and readable, in that order. The latest version and the three last_
  // fields are left unset, which is what makes them null in the JSON.
  r.directories = {{"/home/ann", "ann", true}};
  return r;
}

TEST(FleetResult, WritesAll21KeysInOrderWithNullsForAbsentValues) {
  // The whole text is compared, so the order of keys counts, and a new field has to be added here
  // in its place. Absent values are written as null and not dropped, because the decoder refuses a
  // text that lacks a key.
  EXPECT_EQ(result().to_json(),
            R"({"schema":"vqx.fleet-result.v1","commandId":"cmd_0123456789abcdef","repositoryId":"repo_fleet",)"
            R"("agentDeviceId":"dev_agent","targetDeviceId":"dev_target","completedAt":"2027-01-15T08:00:00Z",)"
            R"("action":"list-directories","status":"completed","message":"Listed 1 folder","activeBackup":false,)"
            R"("currentVersion":"1.2.3","latestVersion":null,"updateAvailable":false,)"
            R"("autonomousUpdateReady":false,"permissionReady":false,"inaccessibleSources":[],)"
            R"("configuredSources":["/home/ann/Documents"],)"
            R"("directories":[{"path":"/home/ann","name":"ann","readable":true}],)"
            R"("lastContactAt":null,"lastBackupAt":null,"lastError":null})");
}

TEST(FleetResult, ReadsBackWhatItWritesAndRequiresEveryKey) {
  FleetResult r = result();
  r.latest_version = "1.3.0";
  r.last_error = "";
  // The +02:00 must survive: times are carried as text, and rewriting this one in UTC would break
  // the equality below.
  r.last_backup_at = "2027-01-15T07:00:00+02:00";
  const auto back = FleetResult::from_json(*parse_json(r.to_json()));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, r);

  std::string missing = result().to_json();
  // 17 is the length of the removed text with its leading comma, so the rest is still valid JSON.
  // Even a key whose value is null has to be present.
  missing.replace(missing.find(R"(,"lastError":null)"), 17, "");
  EXPECT_FALSE(FleetResult::from_json(*parse_json(missing)).has_value());
  std::string extra = result().to_json();
  // Inserts just before the closing brace, so the unknown key is the only thing wrong.
  extra.insert(extra.size() - 1, R"(,"comment":"x")");
  EXPECT_FALSE(FleetResult::from_json(*parse_json(extra)).has_value());
}

TEST(FleetResult, AResultWithinEveryBoundIsValid) {
  FleetResult r = result();
  // The limits include their end values: 500 bytes for the message and last error, 64 for a
  // version, 32 sources, 256 directories and 255 bytes for a directory name. The refusal cases in
  // the next test go one past these.
  r.message = std::string(500, 'm');
  r.current_version = std::string(64, '1');
  r.latest_version = std::string(64, '2');
  r.configured_sources = std::vector<std::string>(32, "/home/a");
  r.inaccessible_sources = {"/private/var"};  // any absolute path but the root
  // A directory has to lie within the browse roots, which a source does not. Its name is not
  // compared with the end of its path: here it is 255 letters beside /media/Disk.
  r.directories = std::vector<RemoteDirectoryEntry>(256, {"/media/Disk", std::string(255, 'n'), false});
  r.last_error = std::string(500, 'e');
  r.status = std::string(kFleetStatusAccepted);
  EXPECT_TRUE(r.validate(kRepository, kTarget).has_value());
  r.last_error = "";
  r.action = "anything";  // the command it answers judges the action
  EXPECT_TRUE(r.validate(kRepository, kTarget).has_value());
}

TEST(FleetResult, EachRuleRefusesTheResult) {
  using Edit = std::function<void(FleetResult&)>;
  // Unlike in a command, an unreadable time has no error of its own here. A source must be
  // absolute and more than the root, so Users/a and / both fail. The long source is 1 + 4096 =
  // 4097 bytes. The NUL case gives its length of 9, or the string would end at the valid /home/a.
  const std::pair<const char*, Edit> refused[] = {
      {"schema", [](FleetResult& r) { r.schema = "vqx.fleet-result.v2"; }},
      {"command id", [](FleetResult& r) { r.command_id = "cmd_short"; }},
      {"repository", [](FleetResult& r) { r.repository_id = "repo_other"; }},
      {"agent prefix", [](FleetResult& r) { r.agent_device_id = "agent"; }},
      {"target", [](FleetResult& r) { r.target_device_id = "dev_other"; }},
      {"completed at", [](FleetResult& r) { r.completed_at = "now"; }},
      {"status", [](FleetResult& r) { r.status = "done"; }},
      {"empty message", [](FleetResult& r) { r.message = ""; }},
      {"501-byte message", [](FleetResult& r) { r.message = std::string(501, 'm'); }},
      {"empty version", [](FleetResult& r) { r.current_version = ""; }},
      {"65-byte version", [](FleetResult& r) { r.current_version = std::string(65, '1'); }},
      {"empty latest", [](FleetResult& r) { r.latest_version = ""; }},
      {"33 configured", [](FleetResult& r) { r.configured_sources = std::vector<std::string>(33, "/home/a"); }},
      {"root source", [](FleetResult& r) { r.inaccessible_sources = {"/"}; }},
      {"relative source", [](FleetResult& r) { r.configured_sources = {"Users/a"}; }},
      {"NUL source", [](FleetResult& r) { r.configured_sources = {std::string("/home/a\0b", 9)}; }},
      {"long source", [](FleetResult& r) { r.configured_sources = {"/" + std::string(4096, 'a')}; }},
      {"257 directories",
       [](FleetResult& r) { r.directories = std::vector<RemoteDirectoryEntry>(257, {"/home/a", "a", true}); }},
      {"name with /", [](FleetResult& r) { r.directories = {{"/home/a", "a/b", true}}; }},
      {"empty name", [](FleetResult& r) { r.directories = {{"/home/a", "", true}}; }},
      {"256-byte name", [](FleetResult& r) { r.directories = {{"/home/a", std::string(256, 'n'), true}}; }},
      {"directory outside roots", [](FleetResult& r) { r.directories = {{"/etc", "etc", true}}; }},
      {"last contact", [](FleetResult& r) { r.last_contact_at = "soon"; }},
      {"last backup", [](FleetResult& r) { r.last_backup_at = ""; }},
      {"501-byte error", [](FleetResult& r) { r.last_error = std::string(501, 'e'); }},
  };
  for (const auto& [name, edit] : refused) {
    // Each case starts from a fresh valid result, so an earlier change cannot cause a later
    // refusal.
    FleetResult r = result();
    edit(r);
    EXPECT_EQ(r.validate(kRepository, kTarget).error(), AgentError::protocol(kFleetResultInvalid)) << name;
  }
}

}  // namespace
}  // namespace vqx
