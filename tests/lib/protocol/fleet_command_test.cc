#include "protocol/fleet_command.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/error_printing.h"
#include "text/json_value.h"

namespace vqx {
namespace {

constexpr UtcTime kNow{1'800'000'000, 0};
constexpr std::string_view kRepository = "repo_fleet";

// Writes the instant that lies this many seconds from kNow; a negative offset is in the past.
std::string at(std::int64_t offset) { return format_rfc3339({kNow.seconds + offset, 0}); }

// Issued 5 s ago with 295 s left, which makes a life of 300 s. No arguments are filled in, so an
// action that needs them, such as set-sources, is not valid until the caller adds them.
FleetCommand command(std::string_view action = kActionStartBackup) {
  FleetCommand c;
  c.command_id = "cmd_0123456789abcdef";
  c.repository_id = std::string(kRepository);
  c.issued_at = at(-5);
  c.expires_at = at(295);
  c.action = std::string(action);
  return c;
}

Result<void> validate(const FleetCommand& c) { return c.validate(kRepository, kNow); }

// One error stands for many rules, so a test that expects it should break one rule at a time, or
// it may pass for the wrong reason.
const AgentError kExceeds = AgentError::protocol(kFleetCommandExceedsAuthority);

TEST(FleetCommand, DecodesStrictlyAndWritesTheTargetsForm) {
  // The keys stand in the order that to_json() writes, because the whole text is compared below.
  // Its times end in Z and not in the +00:00 of format_rfc3339(), so they must be carried through
  // as text.
  const std::string text =
      R"({"schema":"vqx.fleet-command.v1","commandId":"cmd_0123456789abcdef","repositoryId":"repo_fleet",)"
      R"("issuedAt":"2027-01-15T08:00:00Z","expiresAt":"2027-01-15T08:05:00Z","action":"set-sources",)"
      R"("sources":["/home/ann/Documents"]})";
  const auto decoded = FleetCommand::from_json(*parse_json(text));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->action, kActionSetSources);
  EXPECT_FALSE(decoded->path.has_value());
  EXPECT_EQ(decoded->sources, std::vector<std::string>{"/home/ann/Documents"});
  // The absent path has to be left out here, not written as null.
  EXPECT_EQ(decoded->to_json(), text);

  // Values such as "s" are accepted because decoding leaves them to validate(). A null path reads
  // as an absent one, and a missing sources key as an empty list.
  const auto with_null = FleetCommand::from_json(*parse_json(
      R"({"schema":"s","commandId":"c","repositoryId":"r","issuedAt":"i","expiresAt":"e","action":"a","path":null})"));
  ASSERT_TRUE(with_null.has_value());
  EXPECT_FALSE(with_null->path.has_value());
  EXPECT_TRUE(with_null->sources.empty());
}

TEST(FleetCommand, ExtraMissingOrMistypedKeysAreMalformed) {
  // The base leaves out the action, so the tail decides what is malformed: an unknown key, no
  // action at all, or a value of the wrong type, down to the items in the sources list.
  const std::string base = R"("schema":"vqx.fleet-command.v1","commandId":"cmd_0123456789abcdef",)"
                           R"("repositoryId":"r","issuedAt":"i","expiresAt":"e")";
  for (const std::string tail : {R"(,"action":"start-backup","comment":"hi")", "", R"(,"action":7)",
                                 R"(,"action":"list-directories","path":3)",
                                 R"(,"action":"set-sources","sources":"/home/a")",
                                 R"(,"action":"set-sources","sources":[1])"}) {
    EXPECT_FALSE(FleetCommand::from_json(*parse_json("{" + base + tail + "}")).has_value()) << tail;
  }
  // Valid JSON that is not an object is refused too.
  EXPECT_FALSE(FleetCommand::from_json(*parse_json("[]")).has_value());
}

TEST(FleetCommand, UnparsableTimesAreReportedBeforeAnyOtherRule) {
  // The action and both times are wrong at first. The issue time is reported, and once that is
  // repaired the expiry is, still ahead of the unknown action.
  FleetCommand c = command("no-such-action");
  c.issued_at = "yesterday";
  c.expires_at = "never";
  EXPECT_EQ(validate(c).error(), AgentError::protocol(kFleetCommandIssueTimeInvalid));
  c.issued_at = at(0);
  EXPECT_EQ(validate(c).error(), AgentError::protocol(kFleetCommandExpiryInvalid));
}

TEST(FleetCommand, FreshnessWindowIsAtMostTenMinutesAndToleratesOneMinuteOfLead) {
  // Both times are offsets in seconds from kNow, as at() takes them.
  struct Case {
    std::int64_t issued;
    std::int64_t expires;
    bool accepted;
  };
  // Three limits meet here: a lead of at most 60 s, a life (expires minus issued) of at most 600
  // s, and an expiry later than now. Issued at -600 and expiring at 1, a command lives 601 s and
  // is refused; issued at -599 it lives 600 s and passes.
  const Case cases[] = {
      {60, 660, true},    // exactly a minute ahead, exactly ten minutes of life
      {61, 300, false},   // too far ahead
      {-601, 1, false},   // too old
      {-600, 1, false},   // old enough that no expiry can be both future and within its life
      {-599, 1, true},
      {0, 601, false},    // lives too long
      {-10, 0, false},    // expires now
      {-10, -1, false},
  };
  for (const auto& c : cases) {
    FleetCommand cmd = command();
    cmd.issued_at = at(c.issued);
    cmd.expires_at = at(c.expires);
    const auto result = validate(cmd);
    if (c.accepted) {
      EXPECT_TRUE(result.has_value()) << c.issued << " " << c.expires;
    } else {
      EXPECT_EQ(result.error(), kExceeds) << c.issued << " " << c.expires;
    }
  }
}

TEST(FleetCommand, TimesWithAnOffsetAreComparedAsInstants) {
  FleetCommand c = command();
  // This is 08:00:00 UTC, so the life is 599 s. Compared as text, 09 would sort after 08 and the
  // command would seem to expire before it was issued.
  c.issued_at = "2027-01-15T09:00:00+01:00";
  c.expires_at = "2027-01-15T08:09:59Z";
  EXPECT_TRUE(c.validate(kRepository, *parse_rfc3339("2027-01-15T08:00:30Z")).has_value());
}

TEST(FleetCommand, IdentityRulesBoundTheCommand) {
  using Edit = std::function<void(FleetCommand&)>;
  // The prefix counts towards the length: 4 + 15 = 19 and 4 + 125 = 129 lie just outside the range
  // from 20 to 128. The job_ id is 20 bytes long, so its prefix alone causes the refusal.
  const std::pair<const char*, Edit> refused[] = {
      {"schema", [](FleetCommand& c) { c.schema = "vqx.fleet-command.v2"; }},
      {"repository", [](FleetCommand& c) { c.repository_id = "repo_other"; }},
      {"id 19 bytes", [](FleetCommand& c) { c.command_id = "cmd_" + std::string(15, 'a'); }},
      {"id 129 bytes", [](FleetCommand& c) { c.command_id = "cmd_" + std::string(125, 'a'); }},
      {"id prefix", [](FleetCommand& c) { c.command_id = "job_0123456789abcdef"; }},
      {"action", [](FleetCommand& c) { c.action = "reboot"; }},
  };
  for (const auto& [name, edit] : refused) {
    FleetCommand c = command();
    edit(c);
    EXPECT_EQ(validate(c).error(), kExceeds) << name;
  }
  // Both ends of the length range are allowed; the 4 taken off below is the length of the prefix.
  for (const std::size_t size : {20u, 128u}) {
    FleetCommand c = command();
    c.command_id = "cmd_" + std::string(size - 4, 'z');
    EXPECT_TRUE(validate(c).has_value()) << size;
  }
}

TEST(FleetCommand, EachActionTakesOnlyItsOwnArguments) {
  struct Case {
    std::string_view action;
    std::optional<std::string> path;
    std::vector<std::string> sources;
    bool accepted;
  };
  const std::vector<std::string> one{"/home/shared/Documents"};
  // set-sources needs 1 to 32 sources, each below a root: /home and /media themselves are refused,
  // though list-directories may name /home. Repeated sources are allowed, as the 32 equal paths
  // show. The backup, update and validation actions refuse both a path and sources.
  const Case cases[] = {
      {kActionStartBackup, std::nullopt, {}, true},
      {kActionStartBackup, std::nullopt, one, false},
      {kActionStopBackup, std::nullopt, {}, true},
      {kActionStopBackup, "", {}, false},
      {kActionStopBackup, "/home", {}, false},
      {kActionSetSources, std::nullopt, one, true},
      {kActionSetSources, std::nullopt, {"/home/shared/Documents", "/media/Backup/Photos"}, true},
      {kActionSetSources, std::nullopt, {}, false},
      {kActionSetSources, std::nullopt, {"/home"}, false},
      {kActionSetSources, std::nullopt, {"/media"}, false},
      {kActionSetSources, std::nullopt, {"/etc/passwd"}, false},
      {kActionSetSources, std::nullopt, std::vector<std::string>(32, "/home/a"), true},
      {kActionSetSources, std::nullopt, std::vector<std::string>(33, "/home/a"), false},
      {kActionSetSources, "/home/a", one, false},
      {kActionListDirectories, std::nullopt, {}, true},
      {kActionListDirectories, "", {}, true},
      {kActionListDirectories, "/home", {}, true},
      {kActionListDirectories, "/media/Disk", {}, true},
      {kActionListDirectories, "/private", {}, false},
      {kActionListDirectories, "/home", one, false},
      {kActionCheckUpdate, std::nullopt, {}, true},
      {kActionCheckUpdate, "", {}, false},
      {kActionInstallUpdate, std::nullopt, {}, true},
      {kActionInstallUpdate, std::nullopt, one, false},
      {kActionValidateAgent, std::nullopt, {}, true},
      {kActionValidateAgent, "/home/a", {}, false},
  };
  for (const auto& c : cases) {
    FleetCommand cmd = command(c.action);
    cmd.path = c.path;
    cmd.sources = c.sources;
    const auto result = validate(cmd);
    // An action has several rows, so the label adds the path and the number of sources to show
    // which one failed.
    const std::string label = std::string(c.action) + " path=" + c.path.value_or("null") +
                              " sources=" + std::to_string(c.sources.size());
    if (c.accepted) {
      EXPECT_TRUE(result.has_value()) << label;
    } else {
      EXPECT_EQ(result.error(), kExceeds) << label;
    }
  }
}

}  // namespace
}  // namespace vqx
