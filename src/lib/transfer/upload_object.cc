/*
 * Resolves the descriptor's path, opens the file, reads it whole into memory and returns the bytes
 * once length and digest match.
 */
#include "transfer/upload_object.h"

#include "crypto/sha256.h"
#include "os/file_layer.h"

namespace vqx {

Result<std::string> read_object_for_upload(const PreparedSnapshot& snapshot,
                                           const std::filesystem::path& snapshot_directory,
                                           const ObjectDescriptor& descriptor) {
  VQX_TRY(const std::filesystem::path path, snapshot.object_path(snapshot_directory, descriptor.content_id));
  const FileExpectation expected{.private_mode = false, .size = descriptor.encoded_length};
  VQX_TRY(const VerifiedFile file, open_verified(path, expected, AgentError::protocol(kObjectSizeChanged)));
  // One byte more than expected tells a file that grew from one of the right size.
  VQX_TRY(std::string bytes, read_at_most(file.fd.get(), static_cast<std::size_t>(descriptor.encoded_length) + 1));
  // For a 100-byte object up to 101 bytes are read, and a result of 100 alone passes.
  if (bytes.size() != descriptor.encoded_length) return AgentError::protocol(kObjectSizeChanged);
  // The digest covers the very bytes returned, so a later change to the file cannot reach the
  // caller.
  if (sha256_hex(bytes) != descriptor.sha256) return AgentError::protocol(kObjectIntegrityChanged);
  return bytes;
}

}  // namespace vqx
