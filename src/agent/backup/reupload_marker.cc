/*
 * Keeps a per-folder note as an empty file in the parent of the snapshot directory, where its
 * presence is the whole message. The path is derived first; without one there is no note to test,
 * set or clear. Setting and clearing return nothing, so neither can change the result of a
 * transfer.
 */
#include "agent/backup/reupload_marker.h"

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "os/at_entry_identity.h"
#include "os/file_layer.h"

namespace vqx::backup {
namespace {

// Refusing upper case gives one fingerprint one file name, and refusing separators and dots keeps
// the name inside the spool.
bool lower_hex_fingerprint(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<std::filesystem::path> reupload_marker_path(const std::filesystem::path& snapshot_directory,
                                                          const PreparedSnapshot& snapshot) {
  if (!lower_hex_fingerprint(snapshot.source_fingerprint)) return std::nullopt;
  // Expects no trailing slash, since `parent_path` would then return the snapshot directory
  // itself. A bare relative name has an empty parent and gets no marker.
  const std::filesystem::path spool = snapshot_directory.parent_path();
  if (spool.empty()) return std::nullopt;
  return spool / ("reupload-" + snapshot.source_fingerprint);
}

bool reupload_requested(const std::filesystem::path& marker) {
  const auto status = link_status(marker);
  return status.has_value() && is_regular_status(*status);
}

void request_reupload(const std::filesystem::path& marker) {
  auto created = create_exclusive(marker, 0600);
  Result<void> outcome = ok();
  // An existing regular file counts as success because the note is already there; a directory or
  // link under that name is reported.
  if (created.has_value()) {
    outcome = sync_and_close(created.value());
  } else if (created.error().os_error() != EEXIST || !reupload_requested(marker)) {
    outcome = std::move(created).error();
  }
  if (outcome.has_error()) std::cerr << "VQX Agent transfer: " << outcome.error().display() << '\n';
}

void clear_reupload(const std::filesystem::path& marker) { (void)remove_if_present(marker); }

}  // namespace vqx::backup
