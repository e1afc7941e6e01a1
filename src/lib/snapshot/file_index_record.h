// FileIndexRecord: what the private file index remembers about one regular
// file of a source folder after a backup: the status it had when it was read
// (device, inode, size, change times, mode) and the chunks it was cut into,
// each with the descriptor of the object made from it and the targets that
// confirmed holding that object. The index file is a sequence of these
// records in walk order behind one header; the byte forms here are local to
// this machine and never sent anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/at_entry_identity.h"
#include "remote_objects/content_id.h"
#include "remote_objects/object_descriptor.h"
#include "secrets/secret_bytes.h"
#include "snapshot/spool_objects.h"

namespace vqx {

// Targets are remembered by their position in the header's list, one bit each.
inline constexpr std::size_t kFileIndexMaxTargets = 32;

struct FileIndexChunk {
  ContentId content_id;
  std::uint32_t plaintext_length = 0;
  std::uint8_t kind = 1;  // the object kind the chunk was protected as
  std::uint64_t encoded_length = 0;
  std::array<std::uint8_t, 32> sha256{};
  std::uint32_t received_by = 0;  // bit i: target i of the header confirmed it

  ObjectDescriptor descriptor() const;
  StoredObject stored_object() const;
  friend bool operator==(const FileIndexChunk&, const FileIndexChunk&) = default;
};

// The part of a file's status that must not have changed for its chunks to be trusted.
struct FileIndexStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_nanos = 0;
  std::int64_t changed_nanos = 0;
  std::uint32_t mode = 0;  // the whole st_mode, type bits included

  static FileIndexStatus of(const struct stat& status);
  friend bool operator==(const FileIndexStatus&, const FileIndexStatus&) = default;
};

struct FileIndexRecord {
  std::string relative_path;
  FileIndexStatus status;
  std::vector<FileIndexChunk> chunks;

  friend bool operator==(const FileIndexRecord&, const FileIndexRecord&) = default;
};

struct FileIndexHeader {
  // When the walk that read these files began; a file changed within two
  // seconds before it may have changed again unseen in the same time step.
  std::int64_t recorded_at_nanos = 0;
  // When every file was last read in full; the index is ignored a week later.
  std::int64_t full_read_at_nanos = 0;
  std::vector<std::string> targets;  // at most kFileIndexMaxTargets device ids
  std::optional<std::uint8_t> last_target;  // position of the target of the latest verified backup

  friend bool operator==(const FileIndexHeader&, const FileIndexHeader&) = default;
};

// Writers of a frame's plaintext, which lives in wiped memory.
void append_header(SecretBytes& out, const FileIndexHeader& header);
void append_record(SecretBytes& out, const FileIndexRecord& record);

// Parsers over a cursor into a decrypted stream; false on malformed input.
bool parse_header(std::string_view& in, FileIndexHeader& header);
bool parse_record(std::string_view& in, FileIndexRecord& record);

// Components compared bytewise one by one: the order in which the walk visits files.
bool precedes_in_walk(std::string_view a, std::string_view b);

}  // namespace vqx
