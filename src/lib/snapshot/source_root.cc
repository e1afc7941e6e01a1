/*
 * Opens the source folder and remembers its device and inode, so that callers can ask later
 * whether path and descriptor still lead to it. The identity is taken from the path before opening
 * and compared with the descriptor afterwards, so a swap between the two steps is noticed.
 */
#include "snapshot/source_root.h"

#include <system_error>

#include "os/file_layer.h"
#include "snapshot/walk_messages.h"

namespace vqx {

Result<SourceRoot> SourceRoot::open(const std::filesystem::path& source) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(source, error);
  if (error) return AgentError::io(error.value(), {"canonical", source.string()});

  VQX_TRY(const struct stat listed, link_status(canonical));
  if (!is_directory_status(listed)) return AgentError::invalid_input(kSourceNotDirectory);

  auto opened_directory = open_directory(canonical);
  if (opened_directory.has_error()) return AgentError::invalid_input(kSourceChanged);
  UniqueFd fd = std::move(opened_directory).value();
  const AtEntryIdentity identity = AtEntryIdentity::of(listed);
  VQX_TRY(const struct stat opened, descriptor_status(fd.get()));
  if (!same_directory(opened, identity.device, identity.inode)) return AgentError::invalid_input(kSourceChanged);
  return SourceRoot(std::move(canonical), std::move(fd), identity);
}

Result<void> SourceRoot::check_unchanged() const {
  // A path whose status cannot be read counts as changed, while a failing descriptor status below
  // keeps its own error.
  const auto by_path = link_status(canonical_);
  if (by_path.has_error() || !same_directory(*by_path, identity_.device, identity_.inode)) {
    return AgentError::invalid_input(kSourceChanged);
  }
  VQX_TRY(const struct stat by_descriptor, descriptor_status(fd_.get()));
  if (!same_directory(by_descriptor, identity_.device, identity_.inode)) {
    return AgentError::invalid_input(kSourceChanged);
  }
  return ok();
}

}  // namespace vqx
