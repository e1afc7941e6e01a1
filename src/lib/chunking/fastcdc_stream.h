// FastCdcStream: the chunks of one open file, in file order, contiguous and
// covering the file exactly. It owns the file and one read buffer; each chunk
// is handed out as a view into that buffer, valid until the next call, so
// chunking a file allocates nothing per chunk. The buffer can be handed on to
// the next file's stream so that a walk over many files allocates it once.
//
// Boundaries depend only on the file's bytes: a cut is searched only once the
// buffer holds at least the maximum chunk size (or everything up to the end of
// the file), however the reads happened to split the data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "chunking/fastcdc_chunker.h"
#include "chunking/fastcdc_config.h"
#include "error/result.h"
#include "os/unique_fd.h"
#include "secrets/secret_bytes.h"

namespace vqx {

struct FastCdcChunk {
  std::uint64_t offset = 0;                // of the chunk's first byte in the file
  std::span<const std::uint8_t> bytes;     // valid until the stream's next call
};

// Read buffer of a stream, handed from one file's stream to the next. Its size is the high-water mark
// of file data, which is wiped before the buffer is reused or released.
using ChunkBuffer = SecretBytes;

class FastCdcStream {
 public:
  FastCdcStream(FastCdcStream&&) noexcept = default;
  FastCdcStream& operator=(FastCdcStream&&) noexcept = default;
  FastCdcStream(const FastCdcStream&) = delete;
  FastCdcStream& operator=(const FastCdcStream&) = delete;

  // The next chunk, nullopt at the end of the file, or the Io error of a failed read (interrupted
  // reads are retried). An empty file yields no chunk at all.
  Result<std::optional<FastCdcChunk>> next();

  // Wipes and returns the read buffer, for the next file's chunk_reader; the stream is done after this.
  ChunkBuffer take_buffer();

 private:
  friend Result<FastCdcStream> chunk_reader(UniqueFd file, const FastCdcConfig& config, ChunkBuffer buffer);
  FastCdcStream(UniqueFd file, const FastCdcConfig& config, ChunkBuffer buffer);

  Result<void> refill();

  UniqueFd file_;
  FastCdcChunker chunker_;
  ChunkBuffer buffer_;
  std::size_t start_ = 0;    // held bytes are [start_, end_)
  std::size_t end_ = 0;
  std::size_t handed_out_ = 0;  // length of the chunk last returned, dropped at the next call
  std::uint64_t offset_ = 0;    // file offset of the byte at start_
  bool end_of_file_ = false;
};

// Validates `config` (messages of validate_fastcdc_config) and takes ownership of `file`; on a
// refused configuration the file is closed. `buffer` may come from a finished stream's take_buffer().
Result<FastCdcStream> chunk_reader(UniqueFd file, const FastCdcConfig& config, ChunkBuffer buffer = {});

}  // namespace vqx
