/*
 * Builds the manifests shared by the manifest tests. One is fixed and must reproduce the ids and
 * bytes of the known-answer vectors; the other is generated in a chosen size from a seeded random
 * source. Both go through the normal factories, so they obey the format's rules.
 */
#include "manifest_fixtures.h"

#include <random>

namespace vqx::test {

SnapshotManifest vector_manifest() {
  const RepositoryKeys keys = vector_keys();
  // The lengths are not those of the hashed words: a manifest records an id and a length and does
  // not see the chunk's bytes. Together they make the 300,000 bytes of the file below.
  const ManifestChunk first{keyed_content_id(keys, ContentIdLabel::Chunk, bytes_of("first")), 262'144};
  const ManifestChunk second{keyed_content_id(keys, ContentIdLabel::Chunk, bytes_of("second")), 37'856};
  // Changing a path, time, mode or chunk here changes the canonical bytes, and the known-answer id
  // would no longer match.
  std::vector<ManifestEntry> entries = {
      ManifestEntry::file("docs/na\xc3\xafve \"quoted\".txt", 0, 5, 07777, {}).value(),
      ManifestEntry::directory("docs", 0, std::nullopt).value(),
      ManifestEntry::file("a/b c/.hidden", 300'000, 1'767'608'430'123'456'789ull, 0644, {first, second}).value(),
  };
  std::string source_id;
  for (int i = 0; i < 32; ++i) source_id += "ab";
  return SnapshotManifest::create("0123456789abcdef0123456789abcdef", source_id, "2026-01-05T10:20:30.123456+00:00",
                                  std::move(entries))
      .value();
}

SnapshotManifest random_manifest(std::size_t count, std::size_t path_length, unsigned seed) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::mt19937 random(seed);
  std::vector<ManifestEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string path(path_length, 'a');
    // The subtraction leaves out the literal's terminating zero, so 62 characters remain. The raw
    // generator output is used because the standard fixes it for a given seed, whereas the results
    // of the library's distributions may differ between implementations.
    for (char& c : path) c = kAlphabet[random() % (sizeof kAlphabet - 1)];
    ManifestChunk chunk;
    for (auto& b : chunk.content_id.bytes) b = static_cast<std::uint8_t>(random());
    // Gives 1 to 4,194,304, the range allowed for a chunk; a short one is valid because it is the
    // file's last.
    chunk.plaintext_length = 1 + random() % 4'194'304;
    entries.push_back(ManifestEntry::file(std::move(path), chunk.plaintext_length, random(), 0644, {chunk}).value());
  }
  return SnapshotManifest::create("fedcba9876543210fedcba9876543210", std::string(64, 'c'),
                                  "2026-02-03T04:05:06+00:00", std::move(entries))
      .value();
}

}  // namespace vqx::test
