// Reading and atomically replacing the small private documents of the state
// directory. A document is read only when it is a regular file (not a link)
// that grants nothing to group or others; it is replaced only by renaming a
// complete, flushed temporary file over it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "error/result.h"

namespace vqx {

struct PrivateFileMessages {
  std::string_view unsafe;     // InvalidInput: link, not regular, group/other bits
  std::string_view too_large;  // InvalidInput: more bytes than the limit
};

// Reads the whole file; errors: Io (missing, unreadable), or the two messages.
Result<std::string> read_private_file(const std::filesystem::path& path, std::size_t limit,
                                      const PrivateFileMessages& messages);

// True when status of the path, following links, can be read (it "exists").
bool status_readable(const std::filesystem::path& path);

struct AtomicSaveOptions {
  std::string_view stem;                  // temporary name "." + stem + "-" + pid + ".tmp"
  std::string_view invalid_path_message;  // InvalidInput when the path has no parent
  bool remove_stale_temporary = false;    // remove a leftover temporary of this process first
};

// Creates the parent (0700), writes `document` and a line feed to an exclusive
// 0600 temporary file beside the target, flushes it, renames it over the
// target and flushes the directory (flush_directory's rule). Where the target
// or the temporary name is a folder, write_and_replace's rule applies.
Result<void> save_document_atomic(const std::filesystem::path& path, std::string_view document,
                                  const AtomicSaveOptions& options);

// Writes the pieces to a new exclusive 0600 file `temporary` (which must not
// exist), flushes it, renames it over `target` and flushes the directory. On
// failure the temporary file is left in place for the caller to handle.
// An empty folder at `target` is removed first; a folder with entries there
// is kept and refused with a Message naming it; a link is replaced, never
// followed.
Result<void> write_and_replace(const std::filesystem::path& temporary, const std::filesystem::path& target,
                               std::initializer_list<std::string_view> pieces);

// Both leave the directory at mode 0700 whatever the umask, set without
// following a link. They stay two because their callers need two contracts:
// a state folder is made or reused, a claim must be new.
// Creates `directory` and missing ancestors, or reuses it.
Result<void> create_private_directory(const std::filesystem::path& directory);
// Creates exactly `directory`, which must not exist yet (its parent must); an
// existing one is Io with EEXIST, so concurrent claims of one name have one winner.
Result<void> make_private_directory(const std::filesystem::path& directory);

}  // namespace vqx
