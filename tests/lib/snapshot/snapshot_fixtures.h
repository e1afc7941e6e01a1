// Helpers for snapshot tests: a fixed repository secret, source trees on
// disk, and a restore of a prepared snapshot through the library (every
// object read back, decrypted and checked), so tests can compare what a
// target would rebuild with the folder that was prepared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "remote_objects/repository_keys.h"
#include "remote_objects/repository_secret.h"
#include "snapshot/prepared_snapshot.h"

namespace vqx::test {

RepositorySecret test_secret(std::uint8_t fill = 7);
RepositoryKeys test_keys(std::uint8_t fill = 7);

// Deterministic bytes (a simple generator seeded by `seed`); poorly compressible.
std::string pseudo_random_bytes(std::size_t size, std::uint32_t seed);

// One regular file or directory as the manifest should record it.
struct TreeEntry {
  bool directory = false;
  std::uint64_t size = 0;
  std::uint64_t modified_unix_nanos = 0;
  std::uint32_t mode = 0;
  std::string content;  // files only

  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};
using TreeListing = std::map<std::string, TreeEntry>;

// The regular files and directories below `root` by relative path (links,
// FIFOs and other kinds left out, links never followed), with their content.
TreeListing list_source_tree(const std::filesystem::path& root);

// Rebuilds the listing from a prepared snapshot: loads it, reopens the
// manifest set and decrypts every chunk of every file. Aborts the test on failure.
TreeListing restore_prepared_snapshot(const std::filesystem::path& snapshot_directory, const RepositoryKeys& keys);

// The snapshot directories (32 hex digits) in a spool.
std::vector<std::filesystem::path> snapshot_directories(const std::filesystem::path& spool);

}  // namespace vqx::test
