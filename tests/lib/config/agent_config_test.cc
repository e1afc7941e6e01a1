/*
 * Exercises saving, validating and loading the agent configuration, and the helpers that judge an
 * HTTPS origin or choose the home and state directories. One sample record passes validation, and
 * the tests alter one thing at a time from it, so a failure points at a single rule. The load
 * tests edit the serialized text as a string and therefore depend on its exact layout. Files that
 * are written go into a temporary directory made by each test, so no test sees another's files.
 */
#include "config/agent_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "client/https_origin.h"
#include "os/user_home.h"
#include "product/build_config.h"
#include "product/user_state_directory.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

using test::TempDir;

// The schema and role are left at their defaults, which the saved text shows as
// "vqx.agent-config.v1" and "agent". The device id has 4 + 20 = 24 bytes, the shortest length that
// passes. An empty service_key_id is valid, unlike an empty tenant or repository.
AgentConfig sample_config() {
  AgentConfig c;
  c.device_id = "dev_abcdefghijklmnopqrst";
  c.tenant_id = "tenant-1";
  c.repository_id = "repo-1";
  c.signing_public_key = "c2lnbg";
  c.encryption_public_key = "ZW5j";
  c.api_origin = "https://api.vqx.example";
  c.connect_origin = "https://connect.vqx.example:8443/";
  c.service_key_id = "";
  c.enrolled_at = "2026-01-05T10:20:30+00:00";
  return c;
}

TEST(AgentConfig, SavesPrettyPrivateFileAndLoadsItBack) {
  TempDir dir;
  // The "state" folder does not exist yet, so the save has to create it, and with mode 0700.
  const auto path = dir / "state" / "config.json";
  ASSERT_TRUE(AgentConfig::save_atomic(path, sample_config()).has_value());
  EXPECT_EQ(test::file_mode(path), 0600u);
  EXPECT_EQ(test::file_mode(path.parent_path()), 0700u);
  // The comparison is byte for byte: member order, two-space indent and the final newline all
  // count. The load test below searches for pieces of this layout, so a change of format breaks
  // both.
  EXPECT_EQ(test::read_file(path),
            "{\n  \"schema\": \"vqx.agent-config.v1\",\n  \"deviceId\": \"dev_abcdefghijklmnopqrst\",\n"
            "  \"tenantId\": \"tenant-1\",\n  \"repositoryId\": \"repo-1\",\n  \"role\": \"agent\",\n"
            "  \"signingPublicKey\": \"c2lnbg\",\n  \"encryptionPublicKey\": \"ZW5j\",\n"
            "  \"apiOrigin\": \"https://api.vqx.example\",\n  \"connectOrigin\": \"https://connect.vqx.example:8443/\",\n"
            "  \"serviceKeyId\": \"\",\n  \"enrolledAt\": \"2026-01-05T10:20:30+00:00\"\n}\n");
  EXPECT_EQ(AgentConfig::load(path).value(), sample_config());
}

TEST(AgentConfig, ValidationFollowsTheMemberRules) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(AgentConfig&);
    bool valid;
  };
  // Length limits are tested on both sides. For the device id the prefix counts: 4 + 20 = 24 and 4
  // + 92 = 96 pass, while 23 and 97 fail.
  const Case cases[] = {
      {"24-byte device id", [](AgentConfig& c) { c.device_id = "dev_" + std::string(20, 'a'); }, true},
      {"23-byte device id", [](AgentConfig& c) { c.device_id = "dev_" + std::string(19, 'a'); }, false},
      {"96-byte device id", [](AgentConfig& c) { c.device_id = "dev_" + std::string(92, 'a'); }, true},
      {"97-byte device id", [](AgentConfig& c) { c.device_id = "dev_" + std::string(93, 'a'); }, false},
      {"dot in device id", [](AgentConfig& c) { c.device_id = "dev_abcdefghij.lmnopqrst"; }, false},
      {"upper-case prefix", [](AgentConfig& c) { c.device_id = "DEV_abcdefghijklmnopqrst"; }, false},
      {"128-byte tenant", [](AgentConfig& c) { c.tenant_id = std::string(128, 't'); }, true},
      {"129-byte tenant", [](AgentConfig& c) { c.tenant_id = std::string(129, 't'); }, false},
      {"empty tenant", [](AgentConfig& c) { c.tenant_id.clear(); }, false},
      {"empty repository", [](AgentConfig& c) { c.repository_id.clear(); }, false},
      {"129-byte key id", [](AgentConfig& c) { c.service_key_id = std::string(129, 'k'); }, false},
      {"128-byte key id", [](AgentConfig& c) { c.service_key_id = std::string(128, 'k'); }, true},
      {"target role", [](AgentConfig& c) { c.role = "target"; }, false},
      {"other schema", [](AgentConfig& c) { c.schema = "vqx.agent-config.v2"; }, false},
      {"http origin", [](AgentConfig& c) { c.api_origin = "http://api.vqx.example"; }, false},
      {"origin with path", [](AgentConfig& c) { c.connect_origin = "https://connect.vqx.example/v1"; }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh record, so an earlier change cannot make a later case fail.
    AgentConfig config = sample_config();
    c.change(config);
    const auto result = config.validate();
    EXPECT_EQ(result.has_value(), c.valid) << c.what;
    // The error may be read only when validation failed. Its text is the same for every rule, so
    // the case name is what tells the failures apart.
    if (!c.valid) {
      EXPECT_EQ(result.error().display(), "VQX agent configuration is invalid") << c.what;
    }
  }
}

TEST(AgentConfig, LoadRefusesUnsafeOversizedAndMalformedFiles) {
  TempDir dir;
  const std::string valid = sample_config().to_json() + "\n";
  const auto path = dir / "config.json";

  // The content is valid, so only the mode can cause the refusal: 0644 lets group and others read
  // the file.
  test::write_file(path, valid, 0644);
  EXPECT_EQ(AgentConfig::load(path).error().display(), "VQX agent state permissions are unsafe");

  test::write_file(dir / "real.json", valid, 0600);
  // symlink() fails when the path already exists, so the old file goes first. The link points at a
  // private 0600 file with valid content, which leaves the link itself as the reason for the
  // refusal.
  std::filesystem::remove(path);
  EXPECT_EQ(::symlink((dir / "real.json").c_str(), path.c_str()), 0);
  EXPECT_EQ(AgentConfig::load(path).error().display(), "VQX agent state permissions are unsafe");
  std::filesystem::remove(path);
  // A missing file is reported as an Io error, distinct from the permission error.
  EXPECT_EQ(AgentConfig::load(path).error().kind(), ErrorKind::Io);

  // Padding with white space keeps the document valid: exactly 32768 bytes decode, 32769 do not.
  test::write_file(path, valid + std::string(32768 - valid.size(), ' '), 0600);
  EXPECT_TRUE(AgentConfig::load(path).has_value());
  test::write_file(path, valid + std::string(32769 - valid.size(), ' '), 0600);
  EXPECT_EQ(AgentConfig::load(path).error().display(), "VQX agent configuration is too large");

  // The record has eleven members and the extra one makes twelve. The text is still correct JSON,
  // so "malformed" also covers an unknown member.
  std::string twelve = valid;
  twelve.insert(twelve.find('{') + 1, "\"extra\":\"x\",");
  test::write_file(path, twelve, 0600);
  EXPECT_EQ(AgentConfig::load(path).error().display(), "VQX agent configuration is malformed");
  EXPECT_EQ(AgentConfig::load(path).error().kind(), ErrorKind::Encoding);

  // The member must be present even though its value may be empty.
  std::string eleven = valid;
  eleven.erase(eleven.find("  \"serviceKeyId\": \"\",\n"), std::string_view("  \"serviceKeyId\": \"\",\n").size());
  test::write_file(path, eleven, 0600);
  EXPECT_EQ(AgentConfig::load(path).error().display(), "VQX agent configuration is malformed");

  // The 7 is the length of "agent" with its quotes, which also keep the search from matching
  // inside the schema name. The text decodes, so this failure comes from validation and reads
  // "invalid", not "malformed".
  std::string invalid = valid;
  invalid.replace(invalid.find("\"agent\""), 7, "\"other\"");
  test::write_file(path, invalid, 0600);
  EXPECT_EQ(AgentConfig::load(path).error().display(), "VQX agent configuration is invalid");
}

TEST(AgentConfig, SaveRefusesInvalidRecordsAndPathsWithoutParent) {
  TempDir dir;
  AgentConfig bad = sample_config();
  bad.tenant_id.clear();
  EXPECT_EQ(AgentConfig::save_atomic(dir / "config.json", bad).error().display(), "VQX agent configuration is invalid");
  // Validation comes before any write, so a refused record leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
  // A bare file name has an empty parent path, and this is refused although the record is valid.
  EXPECT_EQ(AgentConfig::save_atomic("config.json", sample_config()).error().display(),
            "VQX agent configuration path is invalid");
}

// One trailing slash is allowed, but nothing may follow it: even "/?" with an empty query fails. A
// port and a numeric host are fine.
TEST(ValidHttpsOrigin, AcceptsOnlyPlainHttpsOrigins) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"https://api.vqx.example", true},
      {"https://api.vqx.example/", true},
      {"https://api.vqx.example:8443", true},
      {"https://127.0.0.1:47801", true},
      {"http://api.vqx.example", false},
      {"https://user@api.vqx.example", false},
      {"https://user:pw@api.vqx.example", false},
      {"https://api.vqx.example/v1", false},
      {"https://api.vqx.example/?", false},
      {"https://api.vqx.example/?a=b", false},
      {"https://api.vqx.example#top", false},
      {"https://", false},
      {"api.vqx.example", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_https_origin(c.text), c.valid) << c.text;
}

// The first argument wins only when it is an absolute path. Otherwise the second is used as it
// stands, even if relative, and a null or empty second argument gives no result.
TEST(UserHome, ARelativeDatabaseHomeFallsBackToHome) {
  EXPECT_EQ(choose_home_directory("/Users/a", "/elsewhere"), std::filesystem::path("/Users/a"));
  EXPECT_EQ(choose_home_directory("relative/home", "/from/env"), std::filesystem::path("/from/env"));
  EXPECT_EQ(choose_home_directory("", "/from/env"), std::filesystem::path("/from/env"));
  EXPECT_EQ(choose_home_directory(nullptr, "relative-env"), std::filesystem::path("relative-env"));
  EXPECT_FALSE(choose_home_directory(nullptr, "").has_value());
  EXPECT_FALSE(choose_home_directory("relative", nullptr).has_value());
}

// An absolute second argument replaces the ".local/state" folder under home; a null, empty or
// relative one is ignored. With an absolute one the home directory is not needed, and with neither
// there is no result.
TEST(DefaultStateDirectory, IsTheAgentFolderUnderTheUsersXdgStateFolder) {
  const std::string id(build::kAgentIdentifier);
  const std::filesystem::path home("/home/ann");
  EXPECT_EQ(choose_state_directory(home, nullptr), home / ".local" / "state" / id);
  EXPECT_EQ(choose_state_directory(home, "/var/tmp/s"), std::filesystem::path("/var/tmp/s") / id);
  EXPECT_EQ(choose_state_directory(home, "relative/s"), home / ".local" / "state" / id);
  EXPECT_EQ(choose_state_directory(home, ""), home / ".local" / "state" / id);
  EXPECT_EQ(choose_state_directory(std::nullopt, "/var/tmp/s"), std::filesystem::path("/var/tmp/s") / id);
  EXPECT_FALSE(choose_state_directory(std::nullopt, nullptr).has_value());
}

}  // namespace
}  // namespace vqx
