/*
 * Decides which directory entries the walk processes and later confirms that they are still the
 * same objects. inspect_entry() returns an identity that a caller can keep and hand to
 * still_same_entry() or still_same_directory() once its work is done. An empty optional means the
 * entry is skipped, which is distinct from an error.
 */
#include "snapshot/walk_steps.h"

#include <algorithm>

#include "snapshot/exclusion.h"
#include "snapshot/walk_messages.h"

namespace vqx {

Result<std::optional<WalkEntry>> inspect_entry(int directory_fd, const std::string& parent, const std::string& name,
                                               const WalkContext& context) {
  // Exclusions come first, so an excluded entry never fails the backup because of its name.
  const bool excluded = std::any_of(context.exclusions.begin(), context.exclusions.end(),
                                    [&](const std::string& pattern) { return exclusion_matches(pattern, name); });
  if (excluded) return std::optional<WalkEntry>();
  VQX_TRY(RelativeChild child, relative_child(parent, name));
  if (context.spool_relative_path && relative_path_within(child.text, *context.spool_relative_path)) {
    return std::optional<WalkEntry>();
  }
  // System calls take NUL-terminated names, so an embedded NUL would make the lookup below examine
  // a shorter, different name.
  if (name.find('\0') != std::string::npos) return AgentError::invalid_input(kUnsafeDirectoryEntry);

  auto status = entry_status_at(directory_fd, name);
  if (status.has_error()) {
    if (entry_is_missing(status.error())) return std::optional<WalkEntry>();
    // Without search permission on the directory its entries cannot even be looked at.
    return explain_entry_failure(std::move(status).error(), parent.empty() ? child.text : parent);
  }
  const AtEntryIdentity identity = AtEntryIdentity::of(status.value());
  if (identity.kind != EntryKind::Directory && identity.kind != EntryKind::RegularFile) {
    return std::optional<WalkEntry>();
  }
  return std::optional<WalkEntry>(WalkEntry{.child = std::move(child), .identity = identity, .status = status.value()});
}

Result<bool> still_same_entry(int directory_fd, const std::string& name, const AtEntryIdentity& before) {
  auto after = entry_identity_at(directory_fd, name);
  if (after.has_error()) {
    if (entry_is_missing(after.error())) return false;
    return std::move(after).error();
  }
  // Kind, device and inode alone decide; a different size or timestamp does not count as a
  // replacement here.
  if (after->kind != before.kind || after->device != before.device || after->inode != before.inode) {
    return AgentError::invalid_input(kSourceChanged);
  }
  return true;
}

Result<void> still_same_directory(int fd, const AtEntryIdentity& recorded) {
  // The status comes from the open descriptor rather than from a name.
  VQX_TRY(const struct stat status, descriptor_status(fd));
  if (!same_directory(status, recorded.device, recorded.inode)) return AgentError::invalid_input(kSourceChanged);
  return ok();
}

}  // namespace vqx
