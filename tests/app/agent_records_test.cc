// The application's copies of the engine documents: lenient decoding of
// ui-status (unknown members ignored, a wrong required member fails it all)
// and the two documents it sends.
#include "app/agent_records.h"

#include <gtest/gtest.h>

#include "stub_engine.h"

namespace vqx::app {
namespace {

// Feeds JSON documents to decode_ui_status and compares the records the application's encoders
// write with exact text. The stub's three arguments supply members for the runtime, settings and
// transfer policy parts in that order, so each case disturbs one part and leaves the others to the
// stub. Decoding yields either a complete record or no value, which is why has_value is asserted
// before any member is read.
TEST(UiStatusDocument, DecodesTheEnginesDocumentAndIgnoresUnknownMembers) {
  const auto status = decode_ui_status(QByteArray::fromStdString(
      test::ui_status_document(R"("future":{"a":1},"recoveryReady":null,"lastError":"boom")")));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->agent_version, "0.4.12-beta.1");
  EXPECT_EQ(status->settings.sources, QStringList({"/data/docs"}));
  EXPECT_FALSE(status->transfer_policy.preferred_target_device_id.has_value());
  EXPECT_EQ(status->runtime.state, "connected");
  // A null recoveryReady decodes to no value, which stays distinct from false.
  EXPECT_FALSE(status->runtime.recovery_ready.has_value());
  EXPECT_EQ(status->runtime.last_error, QString("boom"));
  ASSERT_TRUE(status->runtime.backup_progress.has_value());
  EXPECT_EQ(status->runtime.backup_progress->phase, "idle");
  EXPECT_FALSE(status->runtime.backup_progress->elapsed_seconds.has_value());
}

TEST(UiStatusDocument, AWrongRequiredMemberFailsTheWholeDocument) {
  // Each entry spoils one member: text for a boolean, a fraction for a count, null for text, a
  // progress object without its counters, a number for lastBackupAt.
  for (const auto& runtime : {R"("enrolled":"yes")", R"("authorizedTargets":1.5)", R"("state":null)",
                              R"("backupProgress":{"phase":"idle"})", R"("lastBackupAt":7)"}) {
    EXPECT_FALSE(decode_ui_status(QByteArray::fromStdString(test::ui_status_document(runtime))).has_value())
        << runtime;
  }
  // The empty first argument adds nothing to the runtime part, so only the number inside the
  // sources list can cause the failure.
  EXPECT_FALSE(decode_ui_status(QByteArray::fromStdString(test::ui_status_document({}, R"("sources":[1])")))
                   .has_value());
  // No text, a root that is not an object, a cut object, and an object with nothing but its
  // schema.
  for (const auto* text : {"", "[]", "{", "{\"schema\":\"vqx.agent-ui-status.v1\"}"}) {
    EXPECT_FALSE(decode_ui_status(text).has_value()) << text;
  }
}

// The application's own reading of each member: whole numbers in any form,
// negative integers, members it has no use for never checked, a null
// progress as no progress, and the settings' exclusions required.
TEST(UiStatusDocument, ReadsEachMemberAsTheApplicationAlwaysHas) {
  // 3.0 and 4e0 are whole numbers despite their form and read as 3 and 4; the odd "installed" and
  // "schema" values must not fail the document.
  const auto status = decode_ui_status(QByteArray::fromStdString(test::ui_status_document(
      R"("authorizedTargets":3.0,"installed":"yes","schema":7,"backupProgress":null,"recoveryReady":true)",
      R"("intervalMinutes":-5)", R"("preferredTargetDeviceId":"dev_x","retryAttempts":4e0)")));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->runtime.authorized_targets, 3);
  EXPECT_FALSE(status->runtime.backup_progress.has_value());
  EXPECT_EQ(status->runtime.recovery_ready, true);
  EXPECT_EQ(status->settings.interval_minutes, -5);
  EXPECT_EQ(status->transfer_policy.preferred_target_device_id, QString("dev_x"));
  EXPECT_EQ(status->transfer_policy.retry_attempts, 4);
  EXPECT_FALSE(decode_ui_status(QByteArray::fromStdString(test::ui_status_document({}, R"("exclusions":null)")))
                   .has_value());
  // The number 1 is not accepted as true.
  EXPECT_FALSE(decode_ui_status(QByteArray::fromStdString(test::ui_status_document({}, {}, R"("paused":1)")))
                   .has_value());
}

TEST(UiStatusDocument, LargeCountersSurvive) {
  const auto status = decode_ui_status(QByteArray::fromStdString(test::ui_status_document(
      R"("backupProgress":{"bytesScanned":9007199254740993,"bytesUploaded":0,"elapsedSeconds":90061,)"
      R"("filesScanned":0,"lastProgressAt":null,"objectsPrepared":0,"objectsReused":0,"objectsUploaded":0,)"
      R"("phase":"uploading","resumedPreparation":true,"sourceCount":2,"sourceIndex":1,"totalBytes":0,)"
      R"("totalFiles":0,"totalObjects":0})")));
  ASSERT_TRUE(status.has_value());
  // This is 2^53 + 1, the first whole number a double cannot hold; a reading by way of double
  // would give 9007199254740992.
  EXPECT_EQ(status->runtime.backup_progress->bytes_scanned, 9007199254740993u);
  EXPECT_EQ(status->runtime.backup_progress->elapsed_seconds, 90061u);
}

TEST(SettingsDocuments, EncodeExactlyTheirMembers) {
  AgentSettingsRecord settings;
  settings.sources = {"/a \"quoted\""};
  // The comparison is byte for byte, so member order, compact spacing, quote escaping and the
  // defaults of untouched fields all count.
  EXPECT_EQ(encode_settings(settings).toStdString(),
            R"({"enabled":false,"exclusions":[],"intervalMinutes":240,"schema":"vqx.agent-settings.v1","sources":["/a \"quoted\""]})");
  TransferPolicyRecord policy;
  policy.preferred_target_device_id = "dev";
  EXPECT_EQ(encode_transfer_policy(policy).toStdString(),
            R"({"allowMeteredNetwork":false,"bandwidthLimitKibPerSecond":0,"currentNetworkMetered":false,"paused":false,"preferredTargetDeviceId":"dev","retryAttempts":3,"schema":"vqx.agent-transfer-policy.v1"})");
}

}  // namespace
}  // namespace vqx::app
