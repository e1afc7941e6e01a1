/*
 * Measures a source tree through directory descriptors, adding up files, bytes and an estimate of
 * the manifest's size. preflight_entries handles one listing and preflight_directory opens a
 * subfolder and calls back into it, so the recursion follows the depth of the tree. Both add to
 * the same totals, which saturate instead of wrapping, and the first error ends the walk.
 */
#include "snapshot/preflight.h"

#include "remote_objects/canonical_json.h"
#include "snapshot/cancel_check.h"
#include "snapshot/directory_names.h"
#include "snapshot/file_index_session.h"
#include "snapshot/walk_messages.h"
#include "snapshot/walk_steps.h"

namespace vqx {
namespace {

constexpr std::uint64_t kFileEntryEstimate = 512;
constexpr std::uint64_t kDirectoryEntryEstimate = 256;
constexpr std::uint64_t kChunkReferenceEstimate = 128;
constexpr std::uint64_t kMinimumChunk = 262'144;

// The path's length as the manifest will write it, quotation marks and escapes included.
std::uint64_t json_string_length(std::string_view text) {
  canonical_json::LengthSink sink;
  canonical_json::write_string(sink, text);
  return sink.length();
}

Result<void> preflight_directory(int directory_fd, const std::string& name, WalkEntry entry,
                                 const WalkContext& context, PreflightTotals& totals) {
  auto opened = open_entry_at(directory_fd, name, true);
  if (opened.has_error()) {
    // An entry can vanish between the listing and this open, and is then left out of the totals.
    if (entry_is_missing(opened.error())) return ok();
    return explain_open_failure(std::move(opened).error(), entry.child.text);
  }
  const UniqueFd fd = std::move(opened).value();
  VQX_TRY(const struct stat status, descriptor_status(fd.get()));
  // The name may have been given to another directory since it was inspected, so the opened
  // descriptor is compared before anything below it is counted.
  if (!entry.identity.matches_opened(status)) return AgentError::invalid_input(kSourceChanged);

  totals.directories = saturating_add(totals.directories, 1);
  totals.manifest_estimate = saturating_add(
      totals.manifest_estimate, saturating_add(json_string_length(entry.child.text), kDirectoryEntryEstimate));
  VQX_RETURN_IF_ERROR(preflight_entries(fd.get(), entry.identity, entry.child.text, context, totals));
  VQX_TRY(const bool present, still_same_entry(directory_fd, name, entry.identity));
  (void)present;  // a directory that vanished after it was counted is simply gone
  return ok();
}

}  // namespace

std::uint64_t file_manifest_estimate(std::uint64_t json_path_length, std::uint64_t size) {
  // Rounds up, counting chunks as if all but the last had the minimum size. A file of 600,000
  // bytes gives 3, so with a path length of 10 the estimate is 10 + 512 + 3 * 128 = 906.
  const std::uint64_t chunks = size / kMinimumChunk + (size % kMinimumChunk != 0 ? 1 : 0);
  std::uint64_t estimate = saturating_add(json_path_length, kFileEntryEstimate);
  const std::uint64_t references =
      chunks > UINT64_MAX / kChunkReferenceEstimate ? UINT64_MAX : chunks * kChunkReferenceEstimate;
  return saturating_add(estimate, references);
}

Result<void> preflight_entries(int directory_fd, const AtEntryIdentity& directory, const std::string& relative,
                               const WalkContext& context, PreflightTotals& totals) {
  auto listed = read_directory_names(directory_fd);
  if (listed.has_error()) return explain_entry_failure(std::move(listed).error(), relative);
  const std::vector<std::string> names = std::move(listed).value();
  for (const std::string& name : names) {
    VQX_RETURN_IF_ERROR(ensure_not_cancelled(context.cancel_marker));
    VQX_TRY(std::optional<WalkEntry> entry, inspect_entry(directory_fd, relative, name, context));
    if (!entry) continue;
    if (entry->identity.kind == EntryKind::Directory) {
      VQX_RETURN_IF_ERROR(preflight_directory(directory_fd, name, std::move(*entry), context, totals));
      continue;
    }
    const std::uint64_t size = entry->identity.size;
    totals.files = saturating_add(totals.files, 1);
    totals.bytes = saturating_add(totals.bytes, size);
    totals.manifest_estimate = saturating_add(totals.manifest_estimate,
                                              file_manifest_estimate(json_string_length(entry->child.text), size));
    // The index cursor only moves forward, so names have to come in bytewise order and a subfolder
    // has to be finished before its next sibling. Vouched files are also part of the overall
    // totals.
    if (context.file_index != nullptr && context.file_index->unchanged(entry->child.text, entry->status) != nullptr) {
      totals.vouched_files = saturating_add(totals.vouched_files, 1);
      totals.vouched_bytes = saturating_add(totals.vouched_bytes, size);
    }
    // The totals equal the scanned counts because the final numbers are unknown until the walk
    // ends.
    VQX_RETURN_IF_ERROR(report_progress(context.observer, PreparationProgress{
                                                              .phase = kPhasePreflight,
                                                              .files_scanned = totals.files,
                                                              .bytes_scanned = totals.bytes,
                                                              .total_files = totals.files,
                                                              .total_bytes = totals.bytes,
                                                          }));
  }
  // Checked after the loop, so that the time spent on the entries and subfolders is covered as
  // well.
  return still_same_directory(directory_fd, directory);
}

}  // namespace vqx
