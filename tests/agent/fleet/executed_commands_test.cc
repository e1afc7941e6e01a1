// The record of executed fleet commands: a command is remembered with its
// first result until it expires, per sender, and the record stays bounded.
#include "agent/fleet/executed_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "state/state_directory.h"
#include "support/error_printing.h"
#include "support/temp_dir.h"

namespace vqx::fleet {
namespace {

// Checks the stored record of executed commands through its two operations, remembering a
// command's result and looking it up again. Both take the time as an argument, so the tests step
// from storing to expiry without waiting. The record is a file in the fixture's temporary state
// directory, which lets a test read it back or damage it between two calls.
constexpr std::int64_t kNow = 1'800'000'000;

// Adding 1000 to n keeps the ids equally long for the numbers used here: command(1) ends in 1001.
PendingFleetCommand command(int n, std::int64_t expires = kNow + 300) {
  PendingFleetCommand p;
  p.command.command_id = "cmd_0123456789abcdef" + std::to_string(1000 + n);
  p.command.action = "install-update";
  p.command.expires_at = format_rfc3339({expires, 0});
  p.event_id = "evt_0123456789abcdef0123";
  p.sender.device_id = "dev_target0123456789abcdef";
  return p;
}

FleetResult result_of(const PendingFleetCommand& p) {
  FleetResult r;
  r.command_id = p.command.command_id;
  r.action = p.command.action;
  r.status = "accepted";
  r.message = "Accepted.";
  r.completed_at = format_rfc3339({kNow, 0});
  return r;
}

class ExecutedCommands : public ::testing::Test {
 protected:
  std::optional<FleetResult> first(const PendingFleetCommand& p, std::int64_t now = kNow) {
    return executed_command_result(state_, p, {now, 0});
  }
  void remember(const PendingFleetCommand& p, std::int64_t now = kNow) {
    ASSERT_TRUE(remember_executed_command(state_, p, result_of(p), {now, 0}).has_value());
  }

  test::TempDir dir_;
  std::filesystem::path state_ = dir_ / "state";
};

TEST_F(ExecutedCommands, AreRememberedWithTheirFirstResultUntilTheyExpire) {
  const auto order = command(1);
  EXPECT_FALSE(first(order));
  remember(order);
  EXPECT_EQ(first(order), result_of(order));
  EXPECT_EQ(test::file_mode(StateDirectory(state_).executed_commands_file()), 0600u);

  auto other_sender = order;
  other_sender.sender.device_id = "dev_other0123456789abcdefg";
  EXPECT_FALSE(first(other_sender));
  // The boundary counts as expired: the command expires at kNow + 300 and is looked up at that
  // very second.
  EXPECT_FALSE(first(order, kNow + 300)) << "expired: it can never be presented again";

  remember(command(2), kNow + 300);  // the expired one is dropped on the next save
  EXPECT_EQ(test::read_file(StateDirectory(state_).executed_commands_file()).find(order.command.command_id), std::string::npos);
}

TEST_F(ExecutedCommands, OnlyTheMostRecentAreKeptAndADamagedRecordRemembersNothing) {
  // Runs from 0 through the maximum, one command more than the record holds, so command 0 drops
  // out and command 1 is the oldest one left.
  for (int n = 0; n <= static_cast<int>(kRememberedCommandsMax); ++n) remember(command(n));
  EXPECT_FALSE(first(command(0)));
  EXPECT_TRUE(first(command(1)));
  EXPECT_TRUE(first(command(static_cast<int>(kRememberedCommandsMax))));

  // JSON cut off in the middle: the lookup finds nothing, and the next save starts the record
  // anew.
  test::write_file(StateDirectory(state_).executed_commands_file(), "{\"schema\":");
  EXPECT_FALSE(first(command(1)));
  remember(command(40));
  EXPECT_TRUE(first(command(40)));
}

}  // namespace
}  // namespace vqx::fleet
