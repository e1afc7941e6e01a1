/*
 * Checks how an agent's state is packed into a list of short words: fixed abilities first, then a
 * word for a missing repository key, then a digest of the running backup with its numbers in base
 * 36. The list holds at most 16 words, so what comes last can be lost. running() supplies a backup
 * whose numbers show the rounding and the cap.
 */
#include "protocol/presence_capabilities.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vqx {
namespace {

PresenceProgress running(std::string phase = "uploading") {
  PresenceProgress p;
  p.phase = std::move(phase);
  p.source_index = 1;
  p.source_count = 2;
  p.files_scanned = 36;
  p.total_files = 100;
  // 3071 bytes are 2 whole KiB, and the 1023 uploaded bytes below are 0, so the digest shows that
  // sizes are rounded down.
  p.bytes_scanned = 2048 + 1023;
  p.total_bytes = 10 * 1024;
  p.bytes_uploaded = 1023;
  p.objects_prepared = 5;
  // Twice the 1,000,000 at which the digest caps this count.
  p.total_objects = 2'000'000;
  p.objects_uploaded = 4;
  p.objects_reused = 1;
  p.last_progress_at = "2027-01-15T08:00:00+00:00";
  return p;
}

bool has(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

TEST(AgentPresenceCapabilities, IdleAgentAnnouncesTheFixedWordsInOrder) {
  // The 60 appears as 1o in the schedule word: 1 x 36 + 24, where o is the digit for 24.
  const auto list = agent_presence_capabilities(true, 60, std::nullopt, std::nullopt);
  // The version word does not come from an argument, so this list must change along with the
  // agent's version.
  const std::vector<std::string> expected = {"rendezvous-v1",        "vqx-schedule-1o",          "encrypted-objects-v1",
                                             "relay-upload-v1",      "fleet-control-v1",         "remote-directory-list-v1",
                                             "fleet-validation-v1",  "vqx-agent-version-0.4.12-beta.1"};
  EXPECT_EQ(list, expected);
}

TEST(AgentPresenceCapabilities, AgentWithoutKeySaysItIsWaitingForOne) {
  const auto list = agent_presence_capabilities(false, 15, std::nullopt, std::nullopt);
  ASSERT_EQ(list.size(), 9u);
  // Index 8 is the first place after the eight fixed words.
  EXPECT_EQ(list[8], "awaiting-repository-key-v1");
}

TEST(AgentPresenceCapabilities, RunningBackupIsDigestedInBase36) {
  const auto list = agent_presence_capabilities(true, 60, running(), 3600);
  const std::vector<std::string> progress(list.begin() + 8, list.end());
  // In base 36, 36 is 10 and 100 is 2s (2 x 36 + 28). lfls is 1,000,000, the capped object total.
  // tro8w0 is 1,800,000,000, the progress time in seconds since 1970, and 3600 is 2s0 (2 x 1296 +
  // 28 x 36).
  const std::vector<std::string> expected = {"vqx-progress-v1",      "vqx-phase-up",
                                             "vqx-src-1-2",          "vqx-files-10-2s",
                                             "vqx-b-2-a-0",          "vqx-o-5-lfls-4-1",
                                             "vqx-updated-tro8w0", "vqx-elapsed-2s0"};
  EXPECT_EQ(progress, expected);
}

TEST(AgentPresenceCapabilities, WithoutKeyAndWithARunningBackupThereIsNoRoomForElapsedTime) {
  const auto list = agent_presence_capabilities(false, 60, running(), 3600);
  // Eight fixed words, one for the key and eight for the backup would make 17, so the last one,
  // the elapsed time, is dropped.
  EXPECT_EQ(list.size(), 16u);
  EXPECT_FALSE(std::any_of(list.begin(), list.end(), [](const auto& w) { return w.starts_with("vqx-elapsed-"); }));
}

TEST(AgentPresenceCapabilities, ProgressIsReportedOnlyForARunningSourceInRange) {
  auto idle = running("idle");
  EXPECT_FALSE(has(agent_presence_capabilities(true, 60, idle, std::nullopt), "vqx-progress-v1"));
  auto no_sources = running();
  no_sources.source_count = 0;
  no_sources.source_index = 0;
  EXPECT_FALSE(has(agent_presence_capabilities(true, 60, no_sources, std::nullopt), "vqx-progress-v1"));
  auto beyond = running();
  // The backup has two sources, so 3 lies past the end; the digest is then left out, not clamped
  // to the last source.
  beyond.source_index = 3;
  EXPECT_FALSE(has(agent_presence_capabilities(true, 60, beyond, std::nullopt), "vqx-progress-v1"));
}

TEST(AgentPresenceCapabilities, UnreadableOrEarlyProgressTimeIsZero) {
  // The last of these is one second before 1970, which would be -1, and it is reported as 0 just
  // like a missing or unreadable time.
  for (const std::optional<std::string>& time : {std::optional<std::string>(), std::optional<std::string>("soon"),
                                                std::optional<std::string>("1969-12-31T23:59:59+00:00")}) {
    auto p = running();
    p.last_progress_at = time;
    EXPECT_TRUE(has(agent_presence_capabilities(true, 60, p, std::nullopt), "vqx-updated-0"));
  }
}

TEST(ProgressPhaseCode, EveryPhaseHasItsCode) {
  // No phase is called dreaming: an unknown one falls back to id, the code for idle.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"preflight", "pf"}, {"scanning", "sc"},  {"chunking", "ch"},   {"resuming", "rs"},
      {"querying", "qy"},  {"uploading", "up"}, {"finalizing", "fn"}, {"committing", "cm"},
      {"waiting-for-receipts", "wr"}, {"verifying", "vf"}, {"completed", "ok"}, {"cancelled", "ca"},
      {"failed", "er"},    {"idle", "id"},      {"dreaming", "id"}};
  for (const auto& [phase, code] : cases) EXPECT_EQ(progress_phase_code(phase), code) << phase;
}

}  // namespace
}  // namespace vqx
