/*
 * Checks two rules for paths against a given set of roots. valid_browse_path() admits a root and
 * what lies below it, while valid_remote_path() refuses the bare root. expect_cases() puts each
 * path through both, once with the system layout's roots and once with another set.
 */
#include "protocol/fleet_paths.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vqx {
namespace {

struct PathCase {
  std::string path;
  bool browse;
  bool remote;
};

void expect_cases(std::initializer_list<PathCase> cases, BrowseRoots roots) {
  for (const auto& c : cases) {
    // The size is printed beside the first 40 characters because some paths run to 4096 bytes and
    // more.
    EXPECT_EQ(valid_browse_path(c.path, roots), c.browse) << c.path.size() << " " << c.path.substr(0, 40);
    EXPECT_EQ(valid_remote_path(c.path, roots), c.remote) << c.path.size() << " " << c.path.substr(0, 40);
  }
}

TEST(FleetPaths, BrowseAndRemoteRulesFollowTheHomeAndMountRootsTextually) {
  // A root must be followed by a slash or the end of the text, so /homex is refused. The path with
  // a NUL needs its explicit length of 9, or it would end early as the valid /home/a. "/home/" has
  // 6 bytes, so 4090 more make 4096, the longest accepted.
  expect_cases(
      {
          {"/home", true, false},
          {"/media", true, false},
          {"/mnt", true, false},
          {"/home/", true, true},
          {"/home/shared/Documents", true, true},
          {"/media/ann/Backup", true, true},
          {"/mnt/disk", true, true},
          {"/home/../etc", true, true},  // textual only: openers resolve and check again
          {"/homex", false, false},
          {"/mediax/a", false, false},
          {"/mnt2", false, false},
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
      },
      kSystemLayout.browse_roots);
}

TEST(FleetPaths, OtherRootsReplaceTheLayoutsOnes) {
  // With these roots /home/ann is refused. "/Users/" is a byte longer than "/home/", so 4089 more
  // bytes reach the same limit of 4096.
  constexpr std::array<std::string_view, 2> kMacRoots = {"/Users", "/Volumes"};
  expect_cases(
      {
          {"/Users", true, false},
          {"/Volumes", true, false},
          {"/Users/shared/Documents", true, true},
          {"/Volumes/Backup/Photos", true, true},
          {"/Usersx", false, false},
          {"/home/ann", false, false},
          {"/Users/" + std::string(4089, 'a'), true, true},
          {"/Users/" + std::string(4090, 'a'), false, false},
      },
      kMacRoots);
}

}  // namespace
}  // namespace vqx
