#include "chunking/fastcdc_stream.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/fd_io.h"
#include "platform/secret_bytes.h"

namespace vqx {
namespace {

// The buffer holds two maximum-size chunks. After a chunk is handed out, its bytes stay in front of
// the rest, and the free tail still has room for the refill; the held bytes are moved to the front
// only when it does not, about once every maximum-size worth of chunks instead of after every chunk.
constexpr std::size_t kBufferChunks = 2;

}  // namespace

void ChunkBuffer::FreeBytes::operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }

ChunkBuffer::~ChunkBuffer() { wipe(); }

ChunkBuffer::ChunkBuffer(ChunkBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      capacity_(std::exchange(other.capacity_, 0)),
      used_(std::exchange(other.used_, 0)) {}

ChunkBuffer& ChunkBuffer::operator=(ChunkBuffer&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    capacity_ = std::exchange(other.capacity_, 0);
    used_ = std::exchange(other.used_, 0);
  }
  return *this;
}

void ChunkBuffer::reserve(std::size_t capacity) {
  if (capacity_ >= capacity) return;
  wipe();
  // calloc: zero-filled, and large blocks come as fresh zero pages without a clearing pass.
  auto* bytes = static_cast<std::uint8_t*>(std::calloc(capacity, 1));
  if (bytes == nullptr) throw std::bad_alloc();
  bytes_.reset(bytes);
  capacity_ = capacity;
}

void ChunkBuffer::wipe() {
  if (bytes_) secure_wipe(bytes_.get(), used_);
  used_ = 0;
}

FastCdcStream::FastCdcStream(UniqueFd file, const FastCdcConfig& config, ChunkBuffer buffer)
    : file_(std::move(file)), chunker_(config), buffer_(std::move(buffer)) {
  buffer_.wipe();
  buffer_.reserve(kBufferChunks * config.maximum);
}

Result<FastCdcStream> chunk_reader(UniqueFd file, const FastCdcConfig& config, ChunkBuffer buffer) {
  VQX_RETURN_IF_ERROR(validate_fastcdc_config(config));
  return FastCdcStream(std::move(file), config, std::move(buffer));
}

Result<void> FastCdcStream::refill() {
  const std::size_t wanted = chunker_.config().maximum;
  if (end_of_file_ || end_ - start_ >= wanted) return ok();
  std::uint8_t* bytes = buffer_.bytes_.get();
  if (buffer_.capacity_ - start_ < wanted) {
    std::memmove(bytes, bytes + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // One whole read fills the rest of the buffer; a short one means the file ended.
  const std::span<std::uint8_t> free_space(bytes + end_, buffer_.capacity_ - end_);
  VQX_TRY(const std::size_t n, read_full(file_.get(), free_space));
  end_ += n;
  buffer_.note_used(end_);
  if (n < free_space.size()) {
    end_of_file_ = true;
    file_.reset();
  }
  return ok();
}

Result<std::optional<FastCdcChunk>> FastCdcStream::next() {
  start_ += std::exchange(handed_out_, 0);
  if (!buffer_.bytes_) return std::optional<FastCdcChunk>();  // after take_buffer
  VQX_RETURN_IF_ERROR(refill());
  if (start_ == end_) {
    buffer_.wipe();
    return std::optional<FastCdcChunk>();
  }
  const std::span<const std::uint8_t> held(buffer_.bytes_.get() + start_, end_ - start_);
  const std::size_t length = chunker_.cut_point(held);
  const FastCdcChunk chunk{.offset = offset_, .bytes = held.first(length)};
  handed_out_ = length;
  offset_ += length;
  return std::optional<FastCdcChunk>(chunk);
}

ChunkBuffer FastCdcStream::take_buffer() {
  buffer_.wipe();
  start_ = end_ = handed_out_ = 0;
  return std::move(buffer_);
}

}  // namespace vqx
