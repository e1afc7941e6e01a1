#include "snapshot/file_index_file.h"

#include <cerrno>
#include <cstring>

#include "crypto/aes256_gcm.h"
#include "crypto/hkdf_sha256.h"
#include "crypto/random.h"
#include "error/object_error.h"
#include "os/fd_io.h"
#include "os/file_layer.h"
#include "os/this_process.h"
#include "snapshot/spool_layout.h"

namespace vqx {
namespace {

// This must stay eight bytes long: frame_aad puts the frame number at offset 8, and the reader
// reads eight bytes to compare.
constexpr std::string_view kFileMagic = "VQXFIX01";
constexpr std::string_view kKeySalt = "vqx-agent-file-index-v1";
constexpr std::string_view kKeyInfo = "local file index key";
constexpr std::size_t kFrameTarget = 1 << 20;
// One record never spans two frames, so a frame holds at least one whole record.
constexpr std::uint32_t kFrameLimit = 64u << 20;
constexpr std::size_t kFrameHeaderSize = 5;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Four bytes of sealed size in host byte order, then one byte for the last-frame mark. The size
// counts the tag: 100 bytes of plaintext with a 16-byte tag give 116.
struct FrameHeader {
  std::array<std::uint8_t, kFrameHeaderSize> bytes{};

  FrameHeader(std::uint32_t sealed_size, bool last) {
    std::memcpy(bytes.data(), &sealed_size, 4);
    bytes[4] = last ? 1 : 0;
  }
  FrameHeader() = default;
  std::uint32_t sealed_size() const {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data(), 4);
    return size;
  }
  // Any value but 1 reads as not last. read_frame asks only after the header has been
  // authenticated, so an altered byte is refused first.
  bool last() const { return bytes[4] == 1; }
};

// Eight prefix bytes and four bytes of frame number fill the 12-byte nonce. GCM breaks down when a
// nonce repeats under one key, so the number must differ for each frame of a file, and the random
// prefix separates files sealed under the same key.
std::array<std::uint8_t, kAes256GcmNonceSize> frame_nonce(const std::array<std::uint8_t, 8>& prefix,
                                                          std::uint32_t frame) {
  std::array<std::uint8_t, kAes256GcmNonceSize> nonce{};
  std::memcpy(nonce.data(), prefix.data(), prefix.size());
  std::memcpy(nonce.data() + prefix.size(), &frame, 4);
  return nonce;
}

// The file magic, the frame's number and its header.
std::array<std::uint8_t, 17> frame_aad(std::uint32_t frame, const FrameHeader& header) {
  // The parts lie at offsets 0, 8 and 12, and 8 + 4 + 5 makes 17 bytes.
  std::array<std::uint8_t, 17> aad{};
  std::memcpy(aad.data(), kFileMagic.data(), kFileMagic.size());
  std::memcpy(aad.data() + 8, &frame, 4);
  std::memcpy(aad.data() + 12, header.bytes.data(), kFrameHeaderSize);
  return aad;
}

}  // namespace

// Salt and info are constants, so the same content-id key yields the same index key on every run.
// Changing either makes existing indexes unreadable.
Result<SecretBytes> derive_file_index_key(const RepositoryKeys& keys) {
  SecretBytes key(kAes256GcmKeySize);
  if (!hkdf_sha256(bytes_of(kKeySalt), keys.content_id_key(), bytes_of(kKeyInfo), key.span())) {
    return AgentError::object(ObjectError::KeyDerivation);
  }
  return key;
}

// Only the key's address is kept, so the key must outlive the writer and any writer moved from it.
FileIndexWriter::FileIndexWriter(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd,
                                 const SecretBytes& key)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd)), key_(&key) {}

// The source is marked finished so that its destructor does not remove the temporary file the new
// writer now owns.
FileIndexWriter::FileIndexWriter(FileIndexWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::move(other.fd_)),
      key_(other.key_),
      nonce_prefix_(other.nonce_prefix_),
      frame_(other.frame_),
      pending_(std::move(other.pending_)),
      finished_(std::exchange(other.finished_, true)) {}

FileIndexWriter::~FileIndexWriter() {
  if (!finished_ && fd_.valid()) {
    fd_.reset();
    (void)remove_if_present(temporary_);
  }
}

Result<FileIndexWriter> FileIndexWriter::create(const std::filesystem::path& target, const SecretBytes& key,
                                                const FileIndexHeader& header) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  // A temporary left by an interrupted run is ours to replace (unlink never follows a link).
  VQX_RETURN_IF_ERROR(remove_if_present(temporary));
  VQX_TRY(UniqueFd fd, create_exclusive(temporary, 0600));
  // From here the writer owns the temporary file, and an early return lets its destructor remove
  // it.
  FileIndexWriter writer(target, std::move(temporary), std::move(fd), key);
  if (!fill_secure_random(writer.nonce_prefix_)) return AgentError::object(ObjectError::RandomUnavailable);
  VQX_RETURN_IF_ERROR(write_all(writer.fd_.get(), kFileMagic));
  // The prefix is written in the clear because the reader needs it to open the first frame.
  VQX_RETURN_IF_ERROR(write_all(writer.fd_.get(), writer.nonce_prefix_));
  append_header(writer.pending_, header);
  return writer;
}

Result<void> FileIndexWriter::seal_frame(bool last) {
  if (pending_.size() + kAes256GcmTagSize > kFrameLimit) return AgentError::io(EFBIG, {"seal file index frame", {}});
  const auto sealed_size = static_cast<std::uint32_t>(pending_.size() + kAes256GcmTagSize);
  const FrameHeader header(sealed_size, last);
  std::string sealed(sealed_size, '\0');
  const auto nonce = frame_nonce(nonce_prefix_, frame_);
  const auto aad = frame_aad(frame_, header);
  const bool done = aes256_gcm_seal(key_->span(), nonce, aad, pending_.span(),
                                    {reinterpret_cast<std::uint8_t*>(sealed.data()), sealed.size()});
  pending_.clear();
  if (!done) return AgentError::object(ObjectError::Encryption);
  VQX_RETURN_IF_ERROR(write_all(fd_.get(), header.bytes));
  VQX_RETURN_IF_ERROR(write_all(fd_.get(), sealed));
  ++frame_;
  return ok();
}

// With 900 KiB pending, a 200 KiB record would bring the total to 1100 KiB, so the 900 KiB are
// sealed and the record starts the next frame. A 2 MiB record is sealed at once in a frame of its
// own.
Result<void> FileIndexWriter::add(const FileIndexRecord& record) {
  const std::size_t before = pending_.size();
  append_record(pending_, record);
  if (pending_.size() < kFrameTarget) return ok();
  // Seal what came before this record, then keep the record for the next frame.
  const SecretBytes record_bytes = SecretBytes::copy_of(pending_.span().subspan(before));
  pending_.truncate(before);
  if (!pending_.empty()) VQX_RETURN_IF_ERROR(seal_frame(false));
  pending_.append(record_bytes.span());
  if (pending_.size() >= kFrameTarget) return seal_frame(false);
  return ok();
}

// The last frame is sealed even with nothing pending, because it carries the end mark. The data is
// synced before the rename so that the target name does not come to stand for unwritten content,
// and the directory flush then makes the rename itself durable.
Result<void> FileIndexWriter::finish() {
  VQX_RETURN_IF_ERROR(seal_frame(true));
  VQX_RETURN_IF_ERROR(sync_and_close(fd_));
  // Set before the rename because this function now removes the temporary file itself if the
  // rename fails.
  finished_ = true;
  if (auto renamed = rename_file(temporary_, target_); renamed.has_error()) {
    (void)remove_if_present(temporary_);
    return renamed.error();
  }
  return flush_directory(target_.parent_path());
}

FileIndexReader::FileIndexReader(FileIndexReader&& other) noexcept
    : fd_(std::move(other.fd_)),
      key_(other.key_),
      nonce_prefix_(other.nonce_prefix_),
      frame_(other.frame_),
      last_seen_(other.last_seen_),
      plain_(std::move(other.plain_)),
      offset_(other.offset_),
      header_(std::move(other.header_)) {}

std::optional<FileIndexReader> FileIndexReader::open(const std::filesystem::path& path, const SecretBytes& key) {
  // Any doubt about the file only costs re-reading the sources, so every refusal is "no index".
  const FileExpectation expected{.private_mode = true, .size = std::nullopt};
  auto opened = open_verified(path, expected, AgentError::io(EPERM, {"open file index", path.string()}));
  if (opened.has_error() || opened->status.st_uid != effective_user_id()) return std::nullopt;
  FileIndexReader reader(std::move(opened->fd), key);
  std::array<char, 8> magic{};
  auto got = read_full(reader.fd_.get(), std::span<char>(magic));
  if (got.has_error() || got.value() != magic.size() || std::string_view(magic.data(), magic.size()) != kFileMagic) {
    return std::nullopt;
  }
  auto got_prefix = read_full(reader.fd_.get(), std::span<std::uint8_t>(reader.nonce_prefix_));
  if (got_prefix.has_error() || got_prefix.value() != reader.nonce_prefix_.size()) return std::nullopt;
  if (!reader.read_frame()) return std::nullopt;
  std::string_view rest = reader.plain_.view();
  if (!parse_header(rest, reader.header_)) return std::nullopt;
  reader.offset_ = reader.plain_.size() - rest.size();
  return reader;
}

bool FileIndexReader::read_frame() {
  if (last_seen_) return false;
  FrameHeader header;
  auto got = read_full(fd_.get(), std::span<std::uint8_t>(header.bytes));
  if (got.has_error() || got.value() != header.bytes.size()) return false;
  const std::uint32_t sealed_size = header.sealed_size();
  // The size is not yet authenticated when it is used to allocate, hence the upper bound. Below
  // the tag size the subtraction further down would wrap.
  if (sealed_size < kAes256GcmTagSize || sealed_size > kFrameLimit) return false;
  plain_.clear();
  plain_.resize(sealed_size);
  const std::span<std::uint8_t> sealed = plain_.span();
  auto read = read_full(fd_.get(), sealed);
  if (read.has_error() || read.value() != sealed.size()) return false;
  const auto nonce = frame_nonce(nonce_prefix_, frame_);
  const auto aad = frame_aad(frame_, header);
  // Decrypts in place: the plaintext overwrites the front of the same buffer, and the tag's length
  // is cut off afterwards.
  if (!aes256_gcm_open(key_->span(), nonce, aad, sealed, sealed.first(sealed.size() - kAes256GcmTagSize))) {
    return false;
  }
  plain_.truncate(sealed.size() - kAes256GcmTagSize);
  offset_ = 0;
  ++frame_;
  last_seen_ = header.last();
  if (last_seen_) {
    // Nothing may follow the last frame.
    char extra = 0;
    auto more = read_full(fd_.get(), std::span<char>(&extra, 1));
    if (more.has_error() || more.value() != 0) return false;
  }
  return true;
}

bool FileIndexReader::next(FileIndexRecord& record) {
  // A loop rather than a single test, because a frame can hold no record at all, as when finish
  // had nothing pending.
  while (offset_ == plain_.size()) {
    if (!read_frame()) return false;
  }
  std::string_view rest = plain_.view();
  rest.remove_prefix(offset_);
  if (!parse_record(rest, record)) {
    // Ends the reading for good: with the offset at the end and last_seen_ set, each later call
    // returns false.
    offset_ = plain_.size();
    last_seen_ = true;
    return false;
  }
  offset_ = plain_.size() - rest.size();
  return true;
}

}  // namespace vqx
