/*
 * Runs the secret store against real files in a temporary directory and checks round trips, error
 * sentences, conflicts, cleanup after failed writes and refusal of unsafe files. The tests that
 * need a store get it from store_at, so a call passes from ItemSecretStore through FailingItems to
 * FileSecretItems, which keeps one file per account in the folder "svc". The tests look at both
 * ends: what the store answers and what lies on disk. Two stores opened on one root share state
 * through those files, which lets one store seed an item and another fail on it.
 */
#include "keychain/item_secret_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "os/file_secret_items.h"
#include "product/build_config.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

using test::TempDir;

// The default of 32 bytes is a length the store accepts; a different fill for each secret makes a
// mix-up visible, as bytes_of(1) and bytes_of(2) differ in every byte.
std::vector<std::uint8_t> bytes_of(std::uint8_t fill, std::size_t n = 32) { return std::vector<std::uint8_t>(n, fill); }

std::vector<std::uint8_t> to_vector(const SecretBytes& s) { return {s.data(), s.data() + s.size()}; }

// Real file-backed items whose writes can be made to fail for chosen accounts.
class FailingItems final : public SecretItems {
 public:
  // The service name is fixed here, which is why the tests look for items under dir / "svc".
  FailingItems(std::filesystem::path root, std::set<std::string> failing)
      : inner_(std::move(root), "svc"), failing_(std::move(failing)) {}
  Result<std::optional<SecretBytes>> read(std::string_view account) override { return inner_.read(account); }
  Result<void> write(std::string_view account, std::span<const std::uint8_t> bytes) override {
    // Returns before the inner write, so a failing account never reaches the disk through this
    // object. Reads and removals are passed on even for that account, so cleanup after a failure
    // still works on real files.
    if (failing_.count(std::string(account)) > 0) return AgentError::io(EIO, {});
    return inner_.write(account, bytes);
  }
  Result<void> remove(std::string_view account) override { return inner_.remove(account); }

 private:
  FileSecretItems inner_;
  std::set<std::string> failing_;
};

ItemSecretStore store_at(const std::filesystem::path& root, std::set<std::string> failing = {}) {
  return ItemSecretStore(std::make_unique<FailingItems>(root, std::move(failing)));
}

TEST(SecretStore, IdentityRoundTripsThroughPrivateFiles) {
  TempDir dir;
  auto store = store_at(dir.path());
  ASSERT_TRUE(store.put_identity(bytes_of(1), bytes_of(2)).has_value());
  EXPECT_EQ(to_vector(store.signing_seed().value()), bytes_of(1));
  EXPECT_EQ(to_vector(store.encryption_secret().value()), bytes_of(2));
  EXPECT_EQ(test::file_mode(dir.path()), 0700u);
  EXPECT_EQ(test::file_mode(dir / "svc"), 0700u);
  EXPECT_EQ(test::file_mode(dir / "svc" / "device-signing-seed"), 0600u);
  // The item is the raw secret without header or encoding: 32 bytes of value 2.
  EXPECT_EQ(test::read_file(dir / "svc" / "device-encryption-secret"), std::string(32, '\2'));
}

TEST(SecretStore, MissingAndWrongLengthItemsHaveTheirMessages) {
  TempDir dir;
  auto store = store_at(dir.path());
  EXPECT_EQ(store.signing_seed().error().display(), "The VQX signing identity is unavailable in the VQX key store");
  EXPECT_EQ(store.encryption_secret().error().display(), "The VQX encryption identity is unavailable in the VQX key store");
  EXPECT_EQ(store.repository_secret().error().display(), "The VQX repository key is unavailable in the VQX key store");
  EXPECT_EQ(store.signing_seed().error().kind(), ErrorKind::Identity);

  // No put has run, so the test makes the folder itself. The planted seed is 31 bytes, one short,
  // and must give the length message rather than the one for a missing item.
  std::filesystem::create_directories(dir / "svc");
  test::write_file(dir / "svc" / "device-signing-seed", std::string(31, 'x'));
  EXPECT_EQ(store.signing_seed().error().display(), "An VQX key store identity has an invalid length");
}

TEST(SecretStore, RepositorySecretIsStoredOnceAndNeverReplaced) {
  TempDir dir;
  auto store = store_at(dir.path());
  ASSERT_TRUE(store.put_repository_secret(bytes_of(7)).has_value());
  // Storing the same bytes again succeeds; only a different value, 8 against the stored 7, is a
  // conflict, and it leaves 7 in place.
  ASSERT_TRUE(store.put_repository_secret(bytes_of(7)).has_value());
  const auto conflict = store.put_repository_secret(bytes_of(8));
  EXPECT_EQ(conflict.error().display(), "VQX refused a conflicting repository key");
  EXPECT_EQ(to_vector(store.repository_secret().value()), bytes_of(7));

  // A stored item of another length is replaced by a proper secret.
  test::write_file(dir / "svc" / "repository-root-secret", "short");
  ASSERT_TRUE(store.put_repository_secret(bytes_of(9)).has_value());
  EXPECT_EQ(to_vector(store.repository_secret().value()), bytes_of(9));
}

TEST(SecretStore, FailedWritesReportTheirItemAndLeaveNoIdentityBehind) {
  TempDir dir;
  auto seeded = store_at(dir.path());
  ASSERT_TRUE(seeded.put_repository_secret(bytes_of(5)).has_value());

  auto failing_encryption = store_at(dir.path(), {"device-encryption-secret"});
  EXPECT_EQ(failing_encryption.put_identity(bytes_of(1), bytes_of(2)).error().display(),
            "The VQX key store rejected the VQX encryption identity");
  // The repository secret is in this list although put_identity is not given one: a failed
  // identity save also removes the key seeded above.
  for (const char* account : {"device-signing-seed", "device-encryption-secret", "repository-root-secret"}) {
    EXPECT_FALSE(std::filesystem::exists(dir / "svc" / account)) << account;
  }

  auto failing_seed = store_at(dir.path(), {"device-signing-seed"});
  EXPECT_EQ(failing_seed.put_identity(bytes_of(1), bytes_of(2)).error().display(),
            "The VQX key store rejected the VQX signing identity");
  // This write is reached only because the failed identity save removed the seeded key. With 5
  // still stored, putting 3 would be answered as a conflict instead.
  auto failing_repository = store_at(dir.path(), {"repository-root-secret"});
  EXPECT_EQ(failing_repository.put_repository_secret(bytes_of(3)).error().display(),
            "The VQX key store rejected the VQX repository key");
}

TEST(SecretStore, UnsafeItemsAreFailuresNotAbsences) {
  TempDir dir;
  auto store = store_at(dir.path());
  ASSERT_TRUE(store.put_repository_secret(bytes_of(7)).has_value());
  const auto item = dir / "svc" / "repository-root-secret";

  ::chmod(item.c_str(), 0644);
  // The bytes are still a proper secret; the wider mode alone makes the read fail.
  EXPECT_TRUE(store.repository_secret().has_error());
  // An unreadable existing key is never silently overwritten.
  EXPECT_TRUE(store.put_repository_secret(bytes_of(8)).has_error());
  ::chmod(item.c_str(), 0600);
  // With the mode restored the old value 7 is back, which shows that the refused put of 8 changed
  // nothing.
  EXPECT_EQ(to_vector(store.repository_secret().value()), bytes_of(7));

  // The link's target holds 32 bytes, a proper length, so the refusal below cannot come from the
  // length check.
  test::write_file(dir / "elsewhere", std::string(32, 'z'));
  // The item has to go first, since symlink fails when its path already exists.
  std::filesystem::remove(item);
  EXPECT_EQ(::symlink((dir / "elsewhere").c_str(), item.c_str()), 0);
  EXPECT_TRUE(store.repository_secret().has_error());
  EXPECT_TRUE(store.put_repository_secret(bytes_of(8)).has_error());
  EXPECT_EQ(test::read_file(dir / "elsewhere"), std::string(32, 'z'));
}

TEST(SecretStore, ClearIdentityRemovesAllThreeItems) {
  TempDir dir;
  auto store = store_at(dir.path());
  ASSERT_TRUE(store.put_identity(bytes_of(1), bytes_of(2)).has_value());
  ASSERT_TRUE(store.put_repository_secret(bytes_of(3)).has_value());
  store.clear_identity();
  store.clear_identity();  // nothing left to delete: still fine
  // The repository secret goes together with the identity, while the folder itself stays: is_empty
  // would throw if it were missing.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "svc"));
}

TEST(DefaultSecretItemsRoot, PrefersAnAbsoluteXdgDataHome) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  // The value is copied before setenv, which may invalidate the pointer from getenv. Afterwards
  // the pointer serves only to tell whether the variable was set.
  const std::string saved_value = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", "/tmp/vqx-data", 1);
  EXPECT_EQ(default_secret_items_root().value(),
            std::filesystem::path("/tmp/vqx-data") / std::string(build::kAgentIdentifier) / "keychain");
  ::setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(default_secret_items_root().value().filename(), "keychain");
  // rfind with position 0 tests for a prefix, so a result of 0 would mean the relative value had
  // been used as the root.
  EXPECT_NE(default_secret_items_root().value().string().rfind("relative", 0), 0u);
  // The environment belongs to the whole process, so it is put back for later tests, with unset
  // kept apart from empty.
  if (saved) ::setenv("XDG_DATA_HOME", saved_value.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace vqx
