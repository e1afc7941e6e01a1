/*
 * Turns the index header and records into bytes and back, and defines the path order that readers
 * of the index rely on. The append functions and the parse functions mirror each other field by
 * field with no tags in between, so a change to the order or width of a field has to be made on
 * both sides. Parsing consumes bytes from the front of a shared view, which is how one record ends
 * where the next begins. After a failed parse the view and the output may be half advanced and
 * half filled, so neither should be used further.
 */
#include "snapshot/file_index_record.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "text/hex.h"

namespace vqx {
namespace {

constexpr std::string_view kHeaderMagic = "vqx-file-index-v1";
constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::uint32_t kMaxChunksPerRecord = 1u << 24;

// The width written is that of T, so callers name T where deduction would pick another type: the
// flag expression in append_header is an int and would take four bytes, while parse_header takes
// one.
template <typename T>
void put(SecretBytes& out, T value) {
  std::uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // little-endian hosts only, like the rest of this local file
  out.append(bytes);
}

void put_text(SecretBytes& out, std::string_view text) {
  put<std::uint32_t>(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// The size is checked before anything is touched, so a short input leaves both the cursor and the
// value as they were.
template <typename T>
bool take(std::string_view& in, T& value) {
  if (in.size() < sizeof(T)) return false;
  std::memcpy(&value, in.data(), sizeof(T));
  in.remove_prefix(sizeof(T));
  return true;
}

bool take_bytes(std::string_view& in, std::span<std::uint8_t> out) {
  if (in.size() < out.size()) return false;
  std::memcpy(out.data(), in.data(), out.size());
  in.remove_prefix(out.size());
  return true;
}

// The stored length is held against the limit and the remaining bytes before any text is copied.
// On failure the cursor may already stand past the four length bytes.
bool take_text(std::string_view& in, std::string& text, std::size_t limit) {
  std::uint32_t size = 0;
  if (!take(in, size) || size > limit || in.size() < size) return false;
  text.assign(in.data(), size);
  in.remove_prefix(size);
  return true;
}

// Clamped rather than wrapped: a file dated centuries away still compares as late, never as old.
std::int64_t nanos(const struct timespec& time) {
  // The extra second taken off leaves room for tv_nsec: 9,223,372,036 whole seconds fit into 64
  // bits as nanoseconds, but adding 999,999,999 to them would overflow. With the limit at
  // 9,223,372,035 the sum below always fits.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  const auto seconds = static_cast<std::int64_t>(time.tv_sec);
  if (seconds > kLimit) return std::numeric_limits<std::int64_t>::max();
  if (seconds < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return seconds * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

ObjectDescriptor FileIndexChunk::descriptor() const { return stored_object().descriptor(content_id); }

StoredObject FileIndexChunk::stored_object() const {
  return StoredObject{.encoded_length = encoded_length,
                      .sha256 = sha256,
                      .kind = kind == 2 ? ObjectKind::Manifest : ObjectKind::Chunk};
}

FileIndexStatus FileIndexStatus::of(const struct stat& status) {
  // A negative st_size becomes 0, as the cast alone would turn it into a huge unsigned size.
  return FileIndexStatus{.device = static_cast<std::uint64_t>(status.st_dev),
                         .inode = static_cast<std::uint64_t>(status.st_ino),
                         .size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0,
                         .modified_nanos = nanos(status.st_mtim),
                         .changed_nanos = nanos(status.st_ctim),
                         .mode = static_cast<std::uint32_t>(status.st_mode)};
}

void append_header(SecretBytes& out, const FileIndexHeader& header) {
  put_text(out, kHeaderMagic);
  put(out, header.recorded_at_nanos);
  put(out, header.full_read_at_nanos);
  // Presence and position take one byte each even when there is no last target, which keeps the
  // layout fixed; the parser ignores the position when the flag is 0.
  put<std::uint8_t>(out, header.last_target ? 1 : 0);
  put<std::uint8_t>(out, header.last_target.value_or(0));
  put<std::uint32_t>(out, static_cast<std::uint32_t>(header.targets.size()));
  for (const std::string& target : header.targets) put_text(out, target);
}

void append_record(SecretBytes& out, const FileIndexRecord& record) {
  put_text(out, record.relative_path);
  const FileIndexStatus& s = record.status;
  put(out, s.device);
  put(out, s.inode);
  put(out, s.size);
  put(out, s.modified_nanos);
  put(out, s.changed_nanos);
  put(out, s.mode);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(record.chunks.size()));
  for (const FileIndexChunk& c : record.chunks) {
    out.append(c.content_id.bytes);
    put(out, c.plaintext_length);
    put(out, c.kind);
    put(out, c.encoded_length);
    out.append(c.sha256);
    put(out, c.received_by);
  }
}

bool parse_header(std::string_view& in, FileIndexHeader& header) {
  std::string magic;
  if (!take_text(in, magic, kHeaderMagic.size()) || magic != kHeaderMagic) return false;
  std::uint8_t has_last = 0;
  std::uint8_t last = 0;
  std::uint32_t count = 0;
  if (!take(in, header.recorded_at_nanos) || !take(in, header.full_read_at_nanos) || !take(in, has_last) ||
      !take(in, last) || !take(in, count) || count > kFileIndexMaxTargets || has_last > 1) {
    return false;
  }
  // The count has passed its limit by now, and assign drops entries left from an earlier use of
  // the header.
  header.targets.assign(count, {});
  for (std::string& target : header.targets) {
    if (!take_text(in, target, 128)) return false;
  }
  // A position must point into the list, so a set flag with an empty list is refused too. As the
  // count is at most 32, an accepted position is also a valid shift for a 32-bit mask.
  if (has_last != 0 && last >= count) return false;
  header.last_target = has_last != 0 ? std::optional<std::uint8_t>(last) : std::nullopt;
  return true;
}

bool parse_record(std::string_view& in, FileIndexRecord& record) {
  FileIndexStatus& s = record.status;
  std::uint32_t count = 0;
  if (!take_text(in, record.relative_path, kMaxPathBytes) || !take(in, s.device) || !take(in, s.inode) ||
      !take(in, s.size) || !take(in, s.modified_nanos) || !take(in, s.changed_nanos) || !take(in, s.mode) ||
      !take(in, count) || count > kMaxChunksPerRecord) {
    return false;
  }
  // Callers reuse one record, so old chunks may survive the resize; the loop overwrites all their
  // fields.
  record.chunks.resize(count);
  for (FileIndexChunk& c : record.chunks) {
    if (!take_bytes(in, c.content_id.bytes) || !take(in, c.plaintext_length) || !take(in, c.kind) ||
        !take(in, c.encoded_length) || !take_bytes(in, c.sha256) || !take(in, c.received_by)) {
      return false;
    }
  }
  return true;
}

// Comparing whole strings would give another order: "a.txt" sorts before "a/b" because '.' is
// below '/', yet here "a/b" comes first, since the component "a" is a prefix of "a.txt".
bool precedes_in_walk(std::string_view a, std::string_view b) {
  for (;;) {
    const std::size_t a_end = std::min(a.find('/'), a.size());
    const std::size_t b_end = std::min(b.find('/'), b.size());
    const std::string_view a_name = a.substr(0, a_end);
    const std::string_view b_name = b.substr(0, b_end);
    if (a_name != b_name) {
      return std::lexicographical_compare(a_name.begin(), a_name.end(), b_name.begin(), b_name.end(),
                                          [](char x, char y) {
                                            // Where char is signed, bytes from 0x80 up would
                                            // otherwise sort before ASCII.
                                            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                          });
    }
    // All components so far were equal, so a path that ends first comes first: "a" precedes "a/b",
    // but not the reverse, and equal paths give false.
    if (a_end == a.size() || b_end == b.size()) return a_end == a.size() && b_end != b.size();
    a.remove_prefix(a_end + 1);
    b.remove_prefix(b_end + 1);
  }
}

}  // namespace vqx
