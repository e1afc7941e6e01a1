#include "fleet/fleet_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace vqx {
namespace {

struct PathCase {
  std::string path;
  bool browse;
  bool remote;
};

TEST(FleetPaths, BrowseAndRemoteRulesFollowTheTwoRootsTextually) {
  const PathCase cases[] = {
      {"/Users", true, false},
      {"/Volumes", true, false},
      {"/Users/", true, true},
      {"/Users/shared/Documents", true, true},
      {"/Volumes/Backup/Photos", true, true},
      {"/Users/../etc", true, true},  // textual only: openers resolve and check again
      {"/Usersx", false, false},
      {"/Volumesx/a", false, false},
      {"/", false, false},
      {"", false, false},
      {"Users/a", false, false},
      {"/etc", false, false},
      {"/users/a", false, false},
      {std::string("/Users/a\0b", 10), false, false},
      {"/Users/" + std::string(4089, 'a'), true, true},
      {"/Users/" + std::string(4090, 'a'), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_browse_path(c.path), c.browse) << c.path.size() << " " << c.path.substr(0, 40);
    EXPECT_EQ(valid_remote_path(c.path), c.remote) << c.path.size() << " " << c.path.substr(0, 40);
  }
}

}  // namespace
}  // namespace vqx
