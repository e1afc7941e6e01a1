#include "updater/staged_package.h"

#include <array>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/random.h"
#include "crypto/sha256.h"
#include "os/at_entry_identity.h"
#include "os/fd_io.h"
#include "os/file_layer.h"
#include "os/private_file.h"
#include "os/unique_fd.h"
#include "product/updater_tools.h"
#include "text/hex.h"
#include "updater/stale_staging.h"

namespace vqx::updater {
namespace {

constexpr std::size_t kCopyPiece = 131072;
constexpr int kReserveAttempts = 8;

constexpr std::string_view kOpenUnsafe = "Updater package could not be opened safely.";
constexpr std::string_view kMetadataUnavailable = "Updater package metadata is unavailable.";
constexpr std::string_view kSizeOrTypeUnsafe = "Updater package size or type is unsafe.";
constexpr std::string_view kRandomUnavailable = "Updater private staging randomness is unavailable.";
constexpr std::string_view kCouldNotReserve = "Updater could not reserve private root staging.";
constexpr std::string_view kCouldNotCreateStaging = "Updater could not create private root staging.";
constexpr std::string_view kCouldNotCreateCopy = "Updater could not create its private package copy.";
constexpr std::string_view kCopyLimit = "Updater package exceeded its private-copy limit.";
constexpr std::string_view kCopyFailed = "Updater package could not be copied safely.";
constexpr std::string_view kChanged = "Updater package changed during private staging.";
constexpr std::string_view kCopyNotSynced = "Updater private package copy could not be synchronized.";
constexpr std::string_view kStagingNotSynced = "Updater private staging could not be synchronized.";
constexpr std::string_view kUnreadable = "Updater package could not be read.";

AgentError rejection(std::string_view message) { return AgentError::message(std::string(message)); }

struct Reserved {
  std::filesystem::path directory;
  UniqueFd lock;
};

// A new private directory, opened and locked as in use.
Result<Reserved> reserve_directory(const std::filesystem::path& parent) {
  // Only a name that already exists leads to another attempt with fresh random bytes; other
  // failures end the loop at once.
  for (int attempt = 0; attempt < kReserveAttempts; ++attempt) {
    std::array<std::uint8_t, 12> random{};
    if (!fill_secure_random(random)) return rejection(kRandomUnavailable);
    // The 12 random bytes become 24 hexadecimal digits. is_staging_name expects this prefix and
    // length, so a change here must be made there too.
    auto directory = parent / (std::string(kStagingPrefix) + hex_encode(random));
    const auto made = make_private_directory(directory);
    if (made.has_error()) {
      if (made.error().os_error() != EEXIST) return rejection(kCouldNotCreateStaging);
      continue;
    }
    auto opened = open_directory(directory);
    if (opened.has_value()) {
      // The lock must be held before the package is copied in: it is what makes
      // remove_stale_staging leave this folder alone.
      const auto locked = try_lock_exclusive(opened->get());
      if (locked.has_value() && *locked) return Reserved{std::move(directory), std::move(*opened)};
    }
    (void)remove_empty_directory(directory);
    // A directory that could not be opened or locked is removed here, because no StagedPackage
    // owns it yet.
    return rejection(kCouldNotCreateStaging);
  }
  return rejection(kCouldNotReserve);
}

// Copies from the opened file; returns the number of bytes copied.
Result<std::uint64_t> copy_contents(int from, int to) {
  std::vector<std::uint8_t> buffer(kCopyPiece);
  std::uint64_t total = 0;
  for (;;) {
    const auto got = read_full(from, std::span<std::uint8_t>(buffer));
    if (got.has_error()) return rejection(kCopyFailed);
    if (*got == 0) return total;
    total = total > kPackageLimit ? total : total + *got;
    // Checked before the write, so the copy never grows past the limit. 512 MiB is 4096 full
    // pieces; one byte more makes the next piece 1 byte long, the total 536870913, and the copy is
    // refused.
    if (total > kPackageLimit) return rejection(kCopyLimit);
    if (write_all(to, std::span<const std::uint8_t>(buffer.data(), *got)).has_error()) return rejection(kCopyFailed);
    if (*got < buffer.size()) return total;
  }
}

Result<void> fill_copy(int source, std::uint64_t expected_size, const StagedPackage& staged) {
  auto copy = create_exclusive(staged.copy(), 0600);
  if (copy.has_error()) return rejection(kCouldNotCreateCopy);
  VQX_TRY(const std::uint64_t copied, copy_contents(source, copy->get()));
  // expected_size was taken before copying. If it was 1000 and the file has since shrunk to 990 or
  // grown to 1010 bytes, the counts differ and the staging is given up.
  if (copied == 0 || copied != expected_size) return rejection(kChanged);
  if (sync_and_close(*copy).has_error()) return rejection(kCopyNotSynced);
  // Syncing the file covers its contents; its name is an entry of the directory, which needs a
  // flush of its own.
  if (flush_directory(staged.directory()).has_error()) return rejection(kStagingNotSynced);
  return ok();
}

}  // namespace

// The paths are exchanged for empty ones because a moved-from path has no guaranteed value. If
// `other` kept them, its destructor would delete the copy that now belongs to this object.
StagedPackage::StagedPackage(StagedPackage&& other) noexcept
    : directory_(std::exchange(other.directory_, {})),
      copy_(std::exchange(other.copy_, {})),
      lock_(std::move(other.lock_)) {}

StagedPackage& StagedPackage::operator=(StagedPackage&& other) noexcept {
  if (this != &other) {
    // The staging held so far is removed first, or its files would stay behind without an owner.
    // The self-check above matters for the same reason: release() would delete the very copy being
    // assigned.
    release();
    directory_ = std::exchange(other.directory_, {});
    copy_ = std::exchange(other.copy_, {});
    lock_ = std::move(other.lock_);
  }
  return *this;
}

// The copy goes first, since only an empty directory can be removed, and the lock goes last, so
// the folder counts as in use until it is gone. Clearing the paths makes a second call harmless.
void StagedPackage::release() {
  if (!copy_.empty()) (void)remove_if_present(copy_);
  if (!directory_.empty()) (void)remove_empty_directory(directory_);
  copy_.clear();
  directory_.clear();
  lock_.reset();
}

Result<StagedPackage> stage_package(const std::filesystem::path& path, const std::filesystem::path& staging_parent) {
  // `source` keeps the descriptor open until the other overload returns; that one only borrows it.
  auto source = open_for_reading(path, FinalLink::Refuse);
  if (source.has_error()) return rejection(kOpenUnsafe);
  return stage_package(source->get(), staging_parent);
}

Result<StagedPackage> stage_package(int source, const std::filesystem::path& staging_parent) {
  const auto status = descriptor_status(source);
  if (status.has_error()) return rejection(kMetadataUnavailable);
  const struct stat& st = *status;
  if (!is_regular_status(st) || st.st_size < 1 || static_cast<std::uint64_t>(st.st_size) > kPackageLimit) {
    return rejection(kSizeOrTypeUnsafe);
  }
  VQX_TRY(Reserved reserved, reserve_directory(staging_parent));
  auto copy = reserved.directory / std::string(platform::kUpdaterPlatform.staged_copy);
  StagedPackage staged(std::move(reserved.directory), std::move(copy), std::move(reserved.lock));
  // From here a failure releases the staging (copy, then directory) on return.
  VQX_RETURN_IF_ERROR(fill_copy(source, static_cast<std::uint64_t>(st.st_size), staged));
  return staged;
}

Result<std::string> file_sha256(const std::filesystem::path& path) {
  const auto fd = open_for_reading(path, FinalLink::Follow);
  if (fd.has_error()) return rejection(kUnreadable);
  Sha256 digest;
  std::vector<std::uint8_t> buffer(kCopyPiece);
  for (;;) {
    const auto got = read_full(fd->get(), std::span<std::uint8_t>(buffer));
    if (got.has_error()) return rejection(kUnreadable);
    digest.update(std::span<const std::uint8_t>(buffer.data(), *got));
    // A file of exactly one piece needs a second read, which returns 0 bytes, adds nothing to the
    // digest and ends the loop. An empty file yields the digest of no bytes.
    if (*got < buffer.size()) break;
  }
  const Sha256Digest value = digest.finish();
  return hex_encode(value);
}

}  // namespace vqx::updater
