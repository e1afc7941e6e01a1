// The per-entry steps that both passes of the walk take before they look at
// an entry's kind: the relative path and its limits, the spool and the
// exclusions, and the no-follow status of the name. The loops over a
// directory's names look for the cancel marker before each name themselves.
#pragma once

#include <optional>
#include <string>

#include "error/result.h"
#include "os/at_entry_identity.h"
#include "snapshot/relative_path.h"
#include "snapshot/walk_context.h"

namespace vqx {

// An entry the walk must process: a directory or a regular file.
struct WalkEntry {
  RelativeChild child;
  AtEntryIdentity identity;
  struct stat status {};  // the whole no-follow status the identity was taken from
};

// nullopt when the entry is skipped: below the spool, excluded, vanished, or
// neither a directory nor a regular file (links, FIFOs, sockets, devices).
Result<std::optional<WalkEntry>> inspect_entry(int directory_fd, const std::string& parent, const std::string& name,
                                               const WalkContext& context);

// The entry at `name`, re-taken after it was walked, must still be the same
// object of `kind` (or have vanished, which the caller decides about).
// Returns false when it vanished; "Source data changed…" when it was replaced.
Result<bool> still_same_entry(int directory_fd, const std::string& name, const AtEntryIdentity& before);

// The directory open at `fd` must still be the directory (device and inode) recorded for it.
Result<void> still_same_directory(int fd, const AtEntryIdentity& recorded);

}  // namespace vqx
