#include "updater/stale_staging.h"

#include "os/at_entry_identity.h"
#include "os/directory_listing.h"
#include "os/file_layer.h"
#include "os/unique_fd.h"

namespace vqx::updater {
namespace {

// Two digits for each of the 12 random bytes in the names that reserve_directory makes.
constexpr std::size_t kStagingHexDigits = 24;

void remove_staging_folder(int parent, const std::string& name, uid_t owner) {
  const auto status = entry_status_at(parent, name);
  if (status.has_error()) return;
  if (entry_kind_of(*status) != EntryKind::Directory || status->st_uid != owner) return;
  const auto opened = open_entry_at(parent, name, true);
  if (opened.has_error()) return;
  const UniqueFd& folder = *opened;
  const auto locked = try_lock_exclusive(folder.get());
  if (!locked.has_value() || !*locked) return;  // a live updater is using it
  const auto entries = list_directory_at(folder.get());
  if (entries.has_error()) return;
  // Only files: the updater never makes folders inside its staging.
  for (const auto& entry : *entries) (void)remove_entry_at(folder.get(), entry, false);
  (void)remove_entry_at(parent, name, true);
}

}  // namespace

bool is_staging_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix) || name.size() != kStagingPrefix.size() + kStagingHexDigits) return false;
  for (const char c : name.substr(kStagingPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void remove_stale_staging(const std::filesystem::path& parent, uid_t owner) {
  const auto folder = open_directory(parent);
  if (folder.has_error()) return;
  const auto names = list_directory_at(folder->get());
  if (names.has_error()) return;
  for (const auto& name : *names) {
    if (is_staging_name(name)) remove_staging_folder(folder->get(), name, owner);
  }
}

}  // namespace vqx::updater
