/*
 * Works out how much free space a preparation needs and compares it with what the volume has. Sums
 * and products saturate, so a huge total stays huge instead of wrapping to a small one that would
 * pass. The segment budget uses the same formula with no files to find the fixed part.
 */
#include "snapshot/spool_capacity.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "os/file_layer.h"
#include "remote_objects/manifest_set.h"
#include "snapshot/preparation_progress.h"

namespace vqx {
namespace {

constexpr std::uint64_t kMebibyte = 1'048'576;

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  // Dividing the maximum by `a` detects an overflow before multiplying; the zero test guards the
  // division.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

std::uint64_t spool_capacity_required(std::uint64_t bytes, std::uint64_t files, std::uint64_t estimate) {
  // For 1,000,000 bytes in 10 files and an estimate of 100,000: 1,000,000 + 50,000 + 40,960 +
  // 100,000 + 5,000 + 335,544,320 = 336,740,280, shown as 322 MiB in a refusal.
  std::uint64_t required = bytes;
  required = saturating_add(required, bytes / 20);
  required = saturating_add(required, saturating_multiply(files, 4096));
  required = saturating_add(required, estimate);
  required = saturating_add(required, estimate / 20);
  return saturating_add(required, kSpoolReserveBytes);
}

Result<void> check_spool_capacity(std::uint64_t available, std::uint64_t required) {
  if (available >= required) return ok();
  const std::uint64_t required_mib = required / kMebibyte + (required % kMebibyte != 0 ? 1 : 0);
  return AgentError::message("VQX needs at least " + std::to_string(required_mib) +
                             " MiB of free spool space for this encrypted backup; " +
                             std::to_string(available / kMebibyte) + " MiB is available");
}

Result<std::uint64_t> spool_free_bytes(const std::filesystem::path& spool) {
  if (spool.native().find('\0') != std::string::npos) return AgentError::invalid_input(kInvalidSpoolPath);
  return volume_available_bytes(spool);
}

Result<void> ensure_spool_capacity(const std::filesystem::path& spool, std::uint64_t bytes, std::uint64_t files,
                                   std::uint64_t estimate) {
  VQX_TRY(const std::uint64_t available, spool_free_bytes(spool));
  return check_spool_capacity(available, spool_capacity_required(bytes, files, estimate));
}

Result<std::uint64_t> spool_segment_budget(std::uint64_t available, std::uint64_t estimate, std::uint64_t ceiling) {
  const std::uint64_t fixed = spool_capacity_required(0, 0, estimate);
  const std::uint64_t one_object = kLargestRelayObject + 4096;
  // Passing this check means the subtraction below cannot go under zero. The final max matters
  // when `ceiling` is smaller than one object.
  VQX_RETURN_IF_ERROR(check_spool_capacity(available, saturating_add(fixed, one_object)));
  return std::max(std::min(available - fixed, ceiling), one_object);
}

}  // namespace vqx
