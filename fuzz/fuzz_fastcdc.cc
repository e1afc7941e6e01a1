// The FastCDC stream over arbitrary file contents must cut exactly where the
// plain chunker cuts the same bytes held whole: the buffer refills of the
// stream may never move a boundary. Small profiles (chosen by the first
// byte) make many boundaries in inputs of fuzzing size.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "chunking/fastcdc_chunker.h"
#include "chunking/fastcdc_config.h"
#include "chunking/fastcdc_stream.h"
#include "fuzz_support.h"
#include "os/unique_fd.h"

namespace {

std::vector<std::size_t> plain_cuts(const vqx::FastCdcConfig& config, std::span<const std::uint8_t> data) {
  const vqx::FastCdcChunker chunker(config);
  std::vector<std::size_t> lengths;
  while (!data.empty()) {
    const std::size_t cut = chunker.cut_point(data);
    vqx::fuzz::require(cut > 0 && cut <= data.size() && cut <= config.maximum);
    lengths.push_back(cut);
    data = data.subspan(cut);
  }
  return lengths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqx;
  const auto [selector, text] = fuzz::select(data, size);
  const std::uint64_t average = std::uint64_t{256} << (selector % 5);  // 256 to 4,096
  const FastCdcConfig config{.minimum = average / 4, .average = average, .maximum = average * 4};
  if (validate_fastcdc_config(config).has_error()) fuzz::invariant_failed();
  const auto bytes = fuzz::bytes_of(text);

  UniqueFd file(::memfd_create("fuzz-source", MFD_CLOEXEC));
  if (!file.valid()) fuzz::invariant_failed();
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (n <= 0) fuzz::invariant_failed();
    written += static_cast<std::size_t>(n);
  }
  if (::lseek(file.get(), 0, SEEK_SET) != 0) fuzz::invariant_failed();

  auto stream = chunk_reader(std::move(file), config);
  fuzz::require(stream.has_value());
  std::vector<std::size_t> streamed;
  std::uint64_t offset = 0;
  for (;;) {
    auto next = stream->next();
    fuzz::require(next.has_value());
    if (!next.value()) break;
    const FastCdcChunk& chunk = *next.value();
    fuzz::require(chunk.offset == offset);
    fuzz::require(std::ranges::equal(chunk.bytes, bytes.subspan(offset, chunk.bytes.size())));
    streamed.push_back(chunk.bytes.size());
    offset += chunk.bytes.size();
  }
  fuzz::require(offset == bytes.size());
  fuzz::require(streamed == plain_cuts(config, bytes));
  return 0;
}
