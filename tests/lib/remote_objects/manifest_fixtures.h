// Manifests shared by the manifest tests: the known-answer manifest of
// tests/data/format and generated manifests of a chosen size.
#pragma once

#include <cstddef>
#include <string>

#include "format_vectors.h"
#include "remote_objects/snapshot_manifest.h"

namespace vqx::test {

inline std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
inline std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The manifest whose canonical bytes are manifest.canonical.json (ids under the vectors' keys).
SnapshotManifest vector_manifest();

// `count` files with paths of `path_length` random letters and digits, each with one chunk of a
// random id: text that compresses poorly. Deterministic for a given seed.
SnapshotManifest random_manifest(std::size_t count, std::size_t path_length, unsigned seed);

}  // namespace vqx::test
