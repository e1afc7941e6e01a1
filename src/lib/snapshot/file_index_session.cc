/*
 * Runs the previous index as a forward-only merge against the walk and writes the next index as
 * files are handled. Opening the previous index fixes the trusted target, the time cutoff and the
 * first cursor record, which later lookups are tested against. Lookups must arrive in walk order,
 * because a record once passed cannot be reached again. A finished session leaves a pending index,
 * which commit_file_index later copies into the source's index with the target's bit added to each
 * chunk.
 */
#include "snapshot/file_index_session.h"

#include <algorithm>

#include "chunking/fastcdc_config.h"
#include "os/file_layer.h"

namespace vqx {
namespace {

std::int64_t nanos_of(UtcTime time) { return time.seconds * 1'000'000'000 + time.nanoseconds; }

constexpr std::int64_t nanos_of(std::chrono::nanoseconds duration) { return duration.count(); }

// The header of a new index: the walk's start, and the previous index's targets so its bits keep their meaning.
FileIndexHeader next_header(const std::optional<FileIndexReader>& previous, UtcTime walk_started) {
  FileIndexHeader header;
  header.recorded_at_nanos = nanos_of(walk_started);
  // Without a usable previous index no file can be skipped, so this walk counts as a full read.
  // Otherwise the older time is carried along, and the index ages until usable_at refuses it and a
  // full read starts over.
  header.full_read_at_nanos = header.recorded_at_nanos;
  if (previous) {
    header.full_read_at_nanos = previous->header().full_read_at_nanos;
    header.targets = previous->header().targets;
    header.last_target = previous->header().last_target;
  }
  return header;
}

// Times in the future are refused, for instance after the clock was set back; the age would come
// out negative and pass as fresh. An index exactly seven days old is already too old.
bool usable_at(const FileIndexHeader& header, UtcTime now) {
  const std::int64_t now_nanos = nanos_of(now);
  return header.full_read_at_nanos <= now_nanos && header.recorded_at_nanos <= now_nanos &&
         now_nanos - header.full_read_at_nanos < nanos_of(std::chrono::nanoseconds(kFullReadInterval));
}

// The lengths must add up to the recorded size: chunks of 200,000 and 100,000 bytes cover a file
// of 300,000, and an empty file is covered by no chunks at all.
bool chunks_cover(const FileIndexRecord& record, std::uint32_t target_bit) {
  std::uint64_t covered = 0;
  for (const FileIndexChunk& chunk : record.chunks) {
    if ((chunk.received_by & target_bit) == 0 || chunk.kind != 1 || chunk.plaintext_length == 0 ||
        chunk.plaintext_length > kMaxChunkPlaintext || chunk.encoded_length == 0) {
      return false;
    }
    covered += chunk.plaintext_length;
  }
  return covered == record.status.size;
}

// received_by stays 0, so a freshly read chunk is vouched for by no target until commit_file_index
// sets a bit.
Result<FileIndexChunk> chunk_from_inventory(const ManifestChunk& chunk, const ObjectInventory& inventory) {
  const auto found = inventory.find(chunk.content_id);
  if (found == inventory.end()) return AgentError::object(ObjectError::InvalidManifest);
  return FileIndexChunk{.content_id = chunk.content_id,
                        .plaintext_length = chunk.plaintext_length,
                        .kind = 1,
                        .encoded_length = found->second.encoded_length,
                        .sha256 = found->second.sha256};
}

}  // namespace

std::filesystem::path file_index_path(const std::filesystem::path& spool, std::string_view source_fingerprint) {
  return spool / (std::string(kFileIndexPrefix) + std::string(source_fingerprint));
}

Result<FileIndexSession> FileIndexSession::start(const std::filesystem::path& previous,
                                                 const std::filesystem::path& pending, SecretBytes key,
                                                 UtcTime walk_started, UtcTime now) {
  // The key moves into the session first, because the reader and the writer keep a pointer to it.
  // It lives on the heap, so that pointer survives the session being moved to the caller.
  FileIndexSession session(std::move(key));
  session.open_previous(previous, now);
  // The previous index has to be open by now, as its header supplies the targets and the time of
  // the last full read.
  VQX_TRY(FileIndexWriter writer, FileIndexWriter::create(pending, *session.key_, next_header(session.previous_, walk_started)));
  session.next_.emplace(std::move(writer));
  return session;
}

FileIndexSession FileIndexSession::read_only(const std::filesystem::path& previous, SecretBytes key, UtcTime now) {
  FileIndexSession session(std::move(key));
  session.open_previous(previous, now);
  return session;
}

void FileIndexSession::open_previous(const std::filesystem::path& previous, UtcTime now) {
  if (auto reader = FileIndexReader::open(previous, *key_); reader && usable_at(reader->header(), now)) {
    previous_.emplace(std::move(*reader));
  }
  // The trusted target stays empty here, which makes unchanged() answer nullptr for all files.
  if (!previous_) return;
  const FileIndexHeader& header = previous_->header();
  trusted_target_ = header.last_target;
  // For a walk begun at second 10 the cutoff is second 8, and a file time of exactly 8 is already
  // refused.
  racy_from_nanos_ = header.recorded_at_nanos - nanos_of(std::chrono::nanoseconds(kRacyWindow));
  cursor_valid_ = previous_->next(cursor_);
}

// Records of files that no longer exist are skipped. With records a and c, asking for b passes a,
// stops at c and returns false; c is still there when the walk reaches it.
bool FileIndexSession::advance_to(const std::string& relative_path) {
  while (cursor_valid_ && precedes_in_walk(cursor_.relative_path, relative_path)) {
    cursor_valid_ = previous_->next(cursor_);
  }
  return cursor_valid_ && cursor_.relative_path == relative_path;
}

// The result points at the cursor, so it must be used or copied before the next lookup overwrites
// it.
const FileIndexRecord* FileIndexSession::unchanged(const std::string& relative_path, const struct stat& status) {
  if (!trusted_target_ || !advance_to(relative_path)) return nullptr;
  const FileIndexStatus now = FileIndexStatus::of(status);
  if (!is_regular_status(status) || !(now == cursor_.status)) return nullptr;
  // The later of both times counts, because a program can set the modification time back, while
  // doing so updates the change time.
  if (std::max(now.modified_nanos, now.changed_nanos) >= racy_from_nanos_) return nullptr;
  if (!chunks_cover(cursor_, 1u << *trusted_target_)) return nullptr;
  return &cursor_;
}

Result<void> FileIndexSession::record_unchanged(const FileIndexRecord& record) {
  if (!next_) return ok();  // read only
  return next_->add(record);
}

Result<void> FileIndexSession::record_read(const std::string& relative_path, const struct stat& status,
                                           std::span<const ManifestChunk> chunks, const ObjectInventory& inventory) {
  if (!next_) return ok();  // read only
  FileIndexRecord record{.relative_path = relative_path, .status = FileIndexStatus::of(status), .chunks = {}};
  record.chunks.reserve(chunks.size());
  for (const ManifestChunk& chunk : chunks) {
    VQX_TRY(FileIndexChunk recorded, chunk_from_inventory(chunk, inventory));
    record.chunks.push_back(recorded);
  }
  return next_->add(record);
}

Result<void> FileIndexSession::finish() { return next_ ? next_->finish() : ok(); }

Result<void> commit_file_index(const std::filesystem::path& snapshot_directory,
                               const std::filesystem::path& source_index, const SecretBytes& key,
                               const std::string& target_device_id) {
  auto pending = FileIndexReader::open(snapshot_directory / kPendingFileIndexName, key);
  if (!pending) return ok();
  FileIndexHeader header = pending->header();
  auto known = std::find(header.targets.begin(), header.targets.end(), target_device_id);
  // Past the last free bit the older targets are forgotten: their chunks are simply read again for them.
  const bool forget_others = known == header.targets.end() && header.targets.size() == kFileIndexMaxTargets;
  if (forget_others) header.targets.clear();
  // push_back may move the list's storage, so the iterator is taken anew before the position is
  // computed from it.
  if (known == header.targets.end() || forget_others) {
    header.targets.push_back(target_device_id);
    known = header.targets.end() - 1;
  }
  const auto position = static_cast<std::uint8_t>(known - header.targets.begin());
  header.last_target = position;

  VQX_TRY(FileIndexWriter writer, FileIndexWriter::create(source_index, key, header));
  FileIndexRecord record;
  // Damage ends this loop just as the normal end does; files whose records are lost are then read
  // again by the next walk.
  while (pending->next(record)) {
    for (FileIndexChunk& chunk : record.chunks) {
      // With targets A and B and a new target C, the position is 2, and a mask of 1 becomes 5.
      // When a full list was cleared, C gets position 0 and the old bits are dropped, since they
      // would now name the wrong targets.
      chunk.received_by = (forget_others ? 0 : chunk.received_by) | (1u << position);
    }
    VQX_RETURN_IF_ERROR(writer.add(record));
  }
  return writer.finish();
}

}  // namespace vqx
