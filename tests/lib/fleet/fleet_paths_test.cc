/*
 * Checks which path strings the browse and remote rules accept, purely by their text and without
 * touching the disk. One table carries both expected answers per path; the three bare roots
 * differ, being browsable but not remote.
 */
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

TEST(FleetPaths, BrowseAndRemoteRulesFollowTheHomeAndMountRootsTextually) {
  // The explicit length 9 keeps the NUL byte inside that string. The last two rows pin the size
  // limit: "/home/" is 6 bytes, so 4090 letters make 4096, accepted, and 4091 make 4097, refused.
  const PathCase cases[] = {
      {"/home", true, false},
      {"/media", true, false},
      {"/mnt", true, false},
      {"/home/", true, true},
      {"/home/shared/Documents", true, true},
      {"/media/ann/Backup/Photos", true, true},
      {"/mnt/disk", true, true},
      {"/home/../etc", true, true},  // textual only: openers resolve and check again
      {"/homex", false, false},
      {"/mediax/a", false, false},
      {"/mnta", false, false},
      {"/", false, false},
      {"", false, false},
      {"home/a", false, false},
      {"/etc", false, false},
      {"/Home/a", false, false},
      {"/Users/a", false, false},
      {"/Volumes/a", false, false},
      {std::string("/home/a\0b", 9), false, false},
      {"/home/" + std::string(4090, 'a'), true, true},
      {"/home/" + std::string(4091, 'a'), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_browse_path(c.path), c.browse) << c.path.size() << " " << c.path.substr(0, 40);
    EXPECT_EQ(valid_remote_path(c.path), c.remote) << c.path.size() << " " << c.path.substr(0, 40);
  }
}

}  // namespace
}  // namespace vqx
