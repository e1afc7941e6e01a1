#include "chunking/fastcdc_stream.h"

#include <cstring>
#include <utility>

#include "os/fd_io.h"

namespace vqx {
namespace {

// The buffer holds two maximum-size chunks. After a chunk is handed out, its bytes stay in front of
// the rest, and the free tail still has room for the refill; the held bytes are moved to the front
// only when it does not, about once every maximum-size worth of chunks instead of after every chunk.
constexpr std::size_t kBufferChunks = 2;

}  // namespace

FastCdcStream::FastCdcStream(UniqueFd file, const FastCdcConfig& config, ChunkBuffer buffer)
    : file_(std::move(file)), chunker_(config), buffer_(std::move(buffer)) {
  buffer_.clear();
  buffer_.reserve(kBufferChunks * config.maximum);
}

Result<FastCdcStream> chunk_reader(UniqueFd file, const FastCdcConfig& config, ChunkBuffer buffer) {
  VQX_RETURN_IF_ERROR(validate_fastcdc_config(config));
  return FastCdcStream(std::move(file), config, std::move(buffer));
}

Result<void> FastCdcStream::refill() {
  const std::size_t wanted = chunker_.config().maximum;
  if (end_of_file_ || end_ - start_ >= wanted) return ok();
  std::uint8_t* bytes = buffer_.data();
  const std::size_t capacity = buffer_.capacity();
  if (capacity - start_ < wanted) {
    std::memmove(bytes, bytes + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // One whole read fills the rest of the buffer; a short one means the file ended. The buffer's
  // size follows the file data so that only that much is wiped later.
  const std::span<std::uint8_t> free_space(bytes + end_, capacity - end_);
  auto n = read_full(file_.get(), free_space);
  if (n.has_error()) {
    buffer_.resize(capacity);  // whatever the failed read left is wiped with the rest
    return n.error();
  }
  end_ += n.value();
  if (end_ > buffer_.size()) buffer_.resize(end_);
  if (n.value() < free_space.size()) {
    end_of_file_ = true;
    file_.reset();
  }
  return ok();
}

Result<std::optional<FastCdcChunk>> FastCdcStream::next() {
  start_ += std::exchange(handed_out_, 0);
  if (buffer_.data() == nullptr) return std::optional<FastCdcChunk>();  // after take_buffer
  VQX_RETURN_IF_ERROR(refill());
  if (start_ == end_) {
    buffer_.clear();
    return std::optional<FastCdcChunk>();
  }
  const std::span<const std::uint8_t> held(buffer_.data() + start_, end_ - start_);
  const std::size_t length = chunker_.cut_point(held);
  const FastCdcChunk chunk{.offset = offset_, .bytes = held.first(length)};
  handed_out_ = length;
  offset_ += length;
  return std::optional<FastCdcChunk>(chunk);
}

ChunkBuffer FastCdcStream::take_buffer() {
  buffer_.clear();
  start_ = end_ = handed_out_ = 0;
  return std::move(buffer_);
}

}  // namespace vqx
