/*
 * Checks that a repository secret yields three fixed, distinct keys (content ids, chunks,
 * manifests) and that key memory is wiped when an object is destroyed or moved from. Derivation is
 * compared with stored vectors and with itself, while the wiping tests fill objects with a known
 * non-zero pattern and then look for what is left.
 */
#include "remote_objects/repository_keys.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <new>

#include "format_vectors.h"
#include "remote_objects/repository_secret.h"
#include "text/hex.h"

namespace vqx {
namespace {

using test::format_vectors;

TEST(RepositoryKeys, DerivationMatchesTheKnownAnswer) {
  const RepositoryKeys keys = test::vector_keys();
  EXPECT_EQ(hex_encode(keys.content_id_key()), format_vectors().content_id_key);
  EXPECT_EQ(hex_encode(keys.chunk_encryption_key()), format_vectors().chunk_encryption_key);
  EXPECT_EQ(hex_encode(keys.manifest_encryption_key()), format_vectors().manifest_encryption_key);
}

TEST(RepositoryKeys, DerivationIsDeterministic) {
  const RepositoryKeys a = test::keys_of(7);
  const RepositoryKeys b = test::keys_of(7);
  EXPECT_TRUE(std::ranges::equal(a.content_id_key(), b.content_id_key()));
  EXPECT_TRUE(std::ranges::equal(a.chunk_encryption_key(), b.chunk_encryption_key()));
  EXPECT_TRUE(std::ranges::equal(a.manifest_encryption_key(), b.manifest_encryption_key()));
}

// Compares across secrets and also within one secret, where two purposes sharing a key would show
// up.
TEST(RepositoryKeys, DifferentSecretsAndPurposesGiveUnrelatedKeys) {
  const RepositoryKeys a = test::keys_of(7);
  const RepositoryKeys b = test::keys_of(8);
  EXPECT_FALSE(std::ranges::equal(a.content_id_key(), b.content_id_key()));
  EXPECT_FALSE(std::ranges::equal(a.chunk_encryption_key(), b.chunk_encryption_key()));
  EXPECT_FALSE(std::ranges::equal(a.content_id_key(), a.chunk_encryption_key()));
  EXPECT_FALSE(std::ranges::equal(a.chunk_encryption_key(), a.manifest_encryption_key()));
}

// Runs the destructor of a T built in `storage` and reports whether only zero bytes remain.
template <typename T, typename... Args>
bool leaves_only_zeros(Args&&... args) {
  // Building the object in a local buffer keeps its bytes readable after the destructor has run.
  // The buffer needs the alignment of T for the placement new. Only bytes inside T itself are
  // seen, so this says nothing about memory that T might point to.
  alignas(T) unsigned char storage[sizeof(T)];
  T* value = new (storage) T(std::forward<Args>(args)...);
  value->~T();
  return std::all_of(std::begin(storage), std::end(storage), [](unsigned char b) { return b == 0; });
}

TEST(RepositoryKeys, DroppingKeysAndSecretLeavesOnlyZeros) {
  // 96 bytes are three keys of 32. The pattern has no zero byte, so any byte the destructor
  // forgets is noticed.
  std::array<std::uint8_t, 96> material;
  material.fill(0xA5);
  EXPECT_TRUE(leaves_only_zeros<RepositoryKeys>(std::span<const std::uint8_t, 96>(material)));
  std::array<std::uint8_t, 32> secret;
  secret.fill(0x5A);
  EXPECT_TRUE(leaves_only_zeros<RepositorySecret>(std::span<const std::uint8_t, 32>(secret)));
}

TEST(RepositoryKeys, MovingWipesTheSource) {
  std::array<std::uint8_t, 96> material;
  material.fill(0xA5);
  RepositoryKeys source(material);
  RepositoryKeys target(std::move(source));
  // The source stays readable after the move and must hold zeros, while the target must hold the
  // pattern; checking both rules out a move that wipes the two or merely copies.
  EXPECT_TRUE(std::ranges::all_of(source.content_id_key(), [](std::uint8_t b) { return b == 0; }));  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(std::ranges::all_of(target.content_id_key(), [](std::uint8_t b) { return b == 0xA5; }));
}

}  // namespace
}  // namespace vqx
