// Only ServiceSession::open builds the client of an enrolled agent: nothing
// else in the engine reads the enrollment's origins or the key id its trust
// pin must have, so no path can open a client of the enrollment by hand and
// leave out the key-id check.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "layering/source_text.h"
#include "support/temp_dir.h"

namespace vqx::test {
namespace {

const std::filesystem::path kSourceRoot = std::filesystem::path(VQX_SOURCE_DIR) / "src";

// The members of the enrollment record that opening its client takes.
const std::vector<std::string> kSessionMembers = {".api_origin", ".connect_origin", ".service_key_id"};

// Where those members may be read: the record's own module, the session, and
// the service client and the protocol records, whose own members share the names.
bool may_read_session_members(const std::filesystem::path& relative) {
  const std::string path = relative.generic_string();
  for (const std::string allowed :
       {"lib/config/", "lib/client/", "lib/protocol/", "lib/state/service_session.", "testservice/", "updater/"}) {
    if (path.starts_with(allowed)) return true;
  }
  return false;
}

std::vector<std::string> session_member_reads(const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || !is_source(entry.path())) continue;
    const auto relative = entry.path().lexically_relative(root);
    if (may_read_session_members(relative)) continue;
    std::istringstream lines(read_text(entry.path()));
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      for (const auto& member : kSessionMembers) {
        if (line.find(member) != std::string::npos) {
          out.push_back(relative.generic_string() + ":" + std::to_string(number) + " reads " + member.substr(1));
        }
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(OneServiceSession, NothingButTheSessionOpensTheClientOfTheEnrollment) {
  const auto reads = session_member_reads(kSourceRoot);
  std::string listed;
  for (const auto& read : reads) listed += read + "\n";
  EXPECT_TRUE(reads.empty()) << listed;
}

TEST(OneServiceSession, AClientOpenedByHandIsReported) {
  TempDir dir;
  std::filesystem::create_directories(dir / "agent/fleet");
  std::ofstream(dir / "agent/fleet/report.cc")
      << "auto client = ControlClient::create(config.api_origin, config.connect_origin, std::move(pin));\n"
      << "VQX_TRY(ServiceSession session, ServiceSession::open(state, trust));\n";
  std::filesystem::create_directories(dir / "lib/state");
  std::ofstream(dir / "lib/state/service_session.cc") << "if (pin.key_id != config.service_key_id) return refused;\n";
  EXPECT_EQ(session_member_reads(dir.path()),
            (std::vector<std::string>{"agent/fleet/report.cc:1 reads api_origin",
                                      "agent/fleet/report.cc:1 reads connect_origin"}));
}

}  // namespace
}  // namespace vqx::test
