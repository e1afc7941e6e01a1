// The test service's shared state: what two processes on one data directory
// see of each other, and the one-time and all-or-nothing rules.
#include "testservice/service_state.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/temp_dir.h"

namespace vqx::testservice {
namespace {

// The default keys are the same on every call. A test that enrolls several devices has to pass
// different ones, or the later devices are refused with KeyInUse. Tenant and repository come from
// the state, so that devices() finds the record under them.
DeviceRecord agent_record(const ServiceState& state, std::string id, std::string signing = "S1",
                          std::string encryption = "E1") {
  return DeviceRecord{std::move(id), state.tenant_id(), state.repository_id(), "agent", "macos", std::move(signing),
                      std::move(encryption), "2027-01-01T00:00:00+00:00", "2027-01-01T00:00:00+00:00",
                      "2027-02-01T00:00:00+00:00", false};
}

// The id stays empty because enqueue assigns it and returns it; tests have to keep that return
// value to name the event later.
EventRecord event_to(std::string to, std::string kind = "message", std::string from = "dev_from") {
  return EventRecord{"", std::move(kind), std::move(from), std::move(to), 1, "c", "e", "{}", false};
}

// dir_ must stay ahead of state_: the initializer of state_ uses it, and in destruction the state
// goes before its directory.
class ServiceStateTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  std::unique_ptr<ServiceState> state_ = ServiceState::open(dir_ / "data");
};

TEST_F(ServiceStateTest, TenantAndRepositoryAreChosenOnceAndKept) {
  EXPECT_TRUE(state_->tenant_id().starts_with("ten_"));
  EXPECT_TRUE(state_->repository_id().starts_with("repo_"));
  // The first opening is still in use here, so both objects work on one database file and must
  // agree on the stored names.
  const auto again = ServiceState::open(dir_ / "data");
  EXPECT_EQ(again->tenant_id(), state_->tenant_id());
  EXPECT_EQ(again->repository_id(), state_->repository_id());
  EXPECT_EQ(test::file_mode(dir_ / "data" / "service.db"), 0600u);
}

TEST_F(ServiceStateTest, OpeningsOfOneDirectorySeeEachOthersChangesAtOnce) {
  // This opening writes and closes again within the one statement, so state_ has to go on working
  // after another opening has come and gone.
  ServiceState::open(dir_ / "data")->create_invitation("agent");
  state_->put_device(agent_record(*state_, "dev_1"));
  const auto other = ServiceState::open(dir_ / "data");
  EXPECT_TRUE(other->device("dev_1").has_value());
  // The check runs both ways: the other opening has just read a device written through state_, and
  // now state_ must see an event queued through the other.
  const std::string id = other->enqueue(event_to("dev_1"));
  ASSERT_EQ(state_->pending_events("dev_1", 10).size(), 1u);
  EXPECT_EQ(state_->pending_events("dev_1", 10)[0].id, id);
}

TEST_F(ServiceStateTest, InvitationEnrollsExactlyOneDevice) {
  const std::string invitation = state_->create_invitation("agent");
  EXPECT_GE(invitation.size(), 40u);
  EXPECT_LE(invitation.size(), 80u);
  EXPECT_EQ(state_->enroll(invitation, agent_record(*state_, "dev_1")), EnrollOutcome::Enrolled);
  // The second device brings unused keys, so the spent invitation is the only reason left to
  // refuse it. The cases below likewise change one thing each.
  EXPECT_EQ(state_->enroll(invitation, agent_record(*state_, "dev_2", "S2", "E2")), EnrollOutcome::UsedInvitation);
  EXPECT_EQ(state_->enroll("inv_unknown", agent_record(*state_, "dev_3", "S3", "E3")), EnrollOutcome::UnknownInvitation);
  auto target = agent_record(*state_, "dev_4", "S4", "E4");
  target.role = "target";
  EXPECT_EQ(state_->enroll(state_->create_invitation("agent"), target), EnrollOutcome::WrongRole);
  // The invitation is fresh and E5 is unused, but S1 already belongs to dev_1: one taken key is
  // enough for a refusal.
  EXPECT_EQ(state_->enroll(state_->create_invitation("agent"), agent_record(*state_, "dev_5", "S1", "E5")),
            EnrollOutcome::KeyInUse);
  EXPECT_FALSE(state_->device("dev_2").has_value());
  // Only dev_1 is stored, so none of the refused attempts left a device behind.
  EXPECT_EQ(state_->devices(state_->tenant_id(), state_->repository_id()).size(), 1u);
}

TEST_F(ServiceStateTest, NonceIsSpentOncePerDevice) {
  // The first number is the time up to which the nonce is kept, the second the present. At time 10
  // "n1" is held until 1000, so the repeat fails; the last call comes at 2000, past 1000, and
  // succeeds.
  EXPECT_TRUE(state_->spend_nonce("dev_1", "n1", 1000, 10));
  EXPECT_FALSE(state_->spend_nonce("dev_1", "n1", 1000, 10));
  // The device is part of what is remembered, so two devices may use the same nonce.
  EXPECT_TRUE(state_->spend_nonce("dev_2", "n1", 1000, 10));
  // Once its time has passed the nonce is forgotten (its timestamp can no longer pass either).
  EXPECT_TRUE(state_->spend_nonce("dev_1", "n1", 3000, 2000));
}

// Every signed request forgets the expired nonces; with the nonces of ten
// minutes of uploads held, that must not read every one of them each time.
TEST_F(ServiceStateTest, ForgettingExpiredNoncesDoesNotScanThemAll) {
  // A second connection beside state_, which has already created the file and its tables.
  // Read-only is enough, since EXPLAIN QUERY PLAN describes the DELETE without running it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir_ / "data" / "service.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* plan = nullptr;
  // The plan belongs to this exact text. If the service's own statement or the table changes, this
  // one has to follow, or the test no longer says anything about the service.
  ASSERT_EQ(sqlite3_prepare_v2(db, "EXPLAIN QUERY PLAN DELETE FROM nonces WHERE keep_until < 5", -1, &plan, nullptr),
            SQLITE_OK);
  std::string details;
  while (sqlite3_step(plan) == SQLITE_ROW) {
    // SQLite returns one row for each step of the plan, with the readable description in column 3.
    details += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
    details += ';';
  }
  // The statement has to be finalized first, because sqlite3_close refuses to close a connection
  // that still has one.
  sqlite3_finalize(plan);
  sqlite3_close(db);
  EXPECT_NE(details.find("INDEX"), std::string::npos) << details;
  // Finding "INDEX" is not enough: SQLite can also walk a whole index, which it reports as a SCAN
  // using that index. A lookup that touches only the expired rows is reported as SEARCH.
  EXPECT_EQ(details.find("SCAN"), std::string::npos) << details;
}

TEST_F(ServiceStateTest, AcknowledgementIsAllOrNothingAndRepeatable) {
  const std::string mine = state_->enqueue(event_to("dev_1"));
  const std::string theirs = state_->enqueue(event_to("dev_2"));
  EXPECT_FALSE(state_->acknowledge("dev_1", {mine, theirs}));
  EXPECT_FALSE(state_->acknowledge("dev_1", {mine, "evt_unknown"}));
  // Both refused calls named an event of dev_1 that could have been acknowledged. It is still
  // pending, so one bad id cancels the whole list.
  EXPECT_EQ(state_->pending_events("dev_1", 10).size(), 1u);
  EXPECT_TRUE(state_->acknowledge("dev_1", {mine}));
  // Repeating an acknowledgement succeeds, so a device that never saw the first answer can simply
  // send it again.
  EXPECT_TRUE(state_->acknowledge("dev_1", {mine}));
  EXPECT_TRUE(state_->pending_events("dev_1", 10).empty());
  // Acknowledging marks the event rather than deleting it: it leaves pending_events but stays in
  // all_events.
  EXPECT_EQ(state_->all_events("dev_1").size(), 1u);
  EXPECT_TRUE(state_->all_events("dev_1")[0].acknowledged);
}

TEST_F(ServiceStateTest, EventsAreServedOldestFirstWithinTheLimit) {
  std::vector<std::string> ids;
  // The five events are alike in all they are given, so only the order of queuing can decide the
  // order in which they are served.
  for (int i = 0; i < 5; ++i) ids.push_back(state_->enqueue(event_to("dev_1")));
  const auto first_three = state_->pending_events("dev_1", 3);
  ASSERT_EQ(first_three.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(first_three[i].id, ids[i]);
}

TEST_F(ServiceStateTest, KeyOfferStateTracksTheNewestQueuedOfferAndAcceptance) {
  // The sender of the offer comes first and its receiver second. With no offer queued there is no
  // time at all, rather than a zero.
  EXPECT_FALSE(state_->key_offer_state("dev_t", "dev_a").newest_pending_seconds.has_value());
  auto offer = event_to("dev_a", "key-offer", "dev_t");
  offer.created_seconds = 100;
  state_->enqueue(offer);
  offer.created_seconds = 200;
  const std::string newest = state_->enqueue(offer);
  // A later plain message between the same two devices must not count as an offer.
  state_->enqueue(event_to("dev_a", "message", "dev_t"));
  auto seen = state_->key_offer_state("dev_t", "dev_a");
  EXPECT_EQ(seen.newest_pending_seconds, 200);
  EXPECT_FALSE(seen.acknowledged);
  ASSERT_TRUE(state_->acknowledge("dev_a", {newest}));
  seen = state_->key_offer_state("dev_t", "dev_a");
  EXPECT_TRUE(seen.acknowledged);
  // Only the offer of 200 was acknowledged, so the newest one still pending is now that of 100. An
  // accepted offer and a pending one can exist side by side.
  EXPECT_EQ(seen.newest_pending_seconds, 100);
}

TEST_F(ServiceStateTest, PresenceIsReplacedByTheNewestAnnouncement) {
  state_->put_presence(Presence{"dev_1", {"a", "b"}, {}, "u1", "e1"});
  state_->put_presence(Presence{"dev_1", {"c"}, {"x"}, "u2", "e2"});
  // Comparing the whole record shows that nothing is merged: "a" and "b" are gone, not joined by
  // "c".
  EXPECT_EQ(state_->presence("dev_1"), (Presence{"dev_1", {"c"}, {"x"}, "u2", "e2"}));
  EXPECT_FALSE(state_->presence("dev_2").has_value());
}

}  // namespace
}  // namespace vqx::testservice
