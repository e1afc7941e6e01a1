// The known-answer vectors of the repository format (tests/data/format),
// made independently by make_vectors.py in that folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "remote_objects/repository_keys.h"
#include "remote_objects/repository_secret.h"

namespace vqx::test {

using Bytes = std::vector<std::uint8_t>;

struct ContentIdVector {
  std::string label;  // "chunk", "manifest" or "manifestIndex"
  std::string input;  // "empty", "abc" or "pattern5000"
  std::string id;
};

struct FormatVectors {
  Bytes secret;
  std::string content_id_key;
  std::string chunk_encryption_key;
  std::string manifest_encryption_key;
  std::vector<ContentIdVector> content_ids;
  Bytes nonce;
  Bytes chunk_plaintext;
  Bytes chunk_object;
  Bytes empty_object;
  std::string manifest_id;
  Bytes manifest_object;
  std::uint64_t index_segment_length = 0;
  std::string index_id;
};

const FormatVectors& format_vectors();
// A file of tests/data/format as bytes.
Bytes format_file(const std::string& name);
Bytes bytes_of(std::string_view text);

// The keys of the vectors' secret (bytes 0 to 31).
RepositoryKeys vector_keys();
// Keys of a secret whose 32 bytes all equal `fill`.
RepositoryKeys keys_of(std::uint8_t fill);

}  // namespace vqx::test
