// Throughput of the repository format's hot paths, beside the primitives they
// are made of, so that the cost of protect_chunk can be read against
// HMAC-SHA-256 + a zstd attempt + AES-256-GCM on the same bytes.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <vector>

#include "chunking/fastcdc_chunker.h"
#include "chunking/fastcdc_stream.h"
#include "crypto/aes256_gcm.h"
#include "crypto/hmac_sha256.h"
#include "crypto/sha256.h"
#include "remote_objects/object_protector.h"
#include "remote_objects/repository_secret.h"

// Counts every operator new of the process, to show what a hot loop allocates.
namespace {
// The count only grows, since the deletes leave it alone, so the difference of two loads is the
// number of allocations made between them and not the number of blocks still held. Relaxed
// ordering is enough because no other data is published through it.
std::atomic<std::size_t> g_allocations{0};
}  // namespace

// Replaces the global operator for the whole process, library code included. The default array
// form forwards here, so vectors and new[] are both counted.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be thrown as bad_alloc although memory is left, so a
  // zero size asks for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Blocks come from malloc above, so both delete forms must hand them to free. Replacing only one
// side would mix two allocators.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vqx {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Fills whole 8-byte words only: a size of 20 gives 16 random bytes and leaves the last 4 zero.
// The sizes used here are multiples of 8. The fixed seed repeats the same bytes in every run, so
// timings of different runs can be compared.
std::vector<std::uint8_t> random_bytes(std::size_t size, unsigned seed = 42) {
  std::vector<std::uint8_t> out(size);
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

RepositoryKeys bench_keys() {
  std::array<std::uint8_t, 32> secret{};
  secret.fill(0x42);
  return RepositorySecret(secret).derive_keys().value();
}

// ------------------------------------------------------------------ chunking

// The cut-point search alone, walking a random buffer chunk by chunk as a stream would.
void BM_FastCdcCutPoint(benchmark::State& state) {
  // The buffer and the chunker are made before the loop, so neither is part of the measured time.
  const auto data = random_bytes(64 * kMiB);
  const FastCdcChunker chunker(kChunkingProfile);
  std::size_t chunks = 0;
  for (auto _ : state) {
    std::size_t at = 0;
    while (at < data.size()) {
      // Each search sees all the bytes left, and its result is the length of the next chunk. The
      // walk ends only because a cut of non-empty data is greater than zero.
      const std::size_t cut = chunker.cut_point(std::span(data).subspan(at));
      benchmark::DoNotOptimize(cut);
      at += cut;
      ++chunks;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  // chunks adds up over all iterations and kAvgIterations divides it by their number: 640 chunks
  // in 10 iterations are reported as 64 per pass.
  state.counters["chunks"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FastCdcCutPoint)->Unit(benchmark::kMillisecond);

// The whole stream over a file in the page cache: reads, buffer handling and cut points.
void BM_FastCdcStreamFile(benchmark::State& state) {
  const auto data = random_bytes(64 * kMiB, 7);
  char path_template[] = "/tmp/vqx-bench-XXXXXX";
  const int fd = ::mkstemp(path_template);
  // A short write counts as a failure too, because the throughput below is computed from the full
  // data.size().
  if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    state.SkipWithError("cannot write the temporary file");
    return;
  }
  ::close(fd);
  ChunkBuffer buffer;
  std::size_t allocations = 0;
  std::size_t chunks = 0;
  for (auto _ : state) {
    // The reader takes ownership of the descriptor, so each pass opens the file anew and starts at
    // offset 0. The buffer is moved in here and taken back at the end of the pass, so only the
    // first pass starts with an empty one.
    auto stream = chunk_reader(UniqueFd(::open(path_template, O_RDONLY | O_CLOEXEC)), kChunkingProfile,
                               std::move(buffer));
    // Read after the stream is built, so allocations made while opening it are left out of
    // allocs_per_file, although their time is still measured.
    const std::size_t before = g_allocations.load();
    while (true) {
      auto next = stream->next();
      if (!next.has_value() || !next.value()) break;
      benchmark::DoNotOptimize(next.value()->bytes.data());
      ++chunks;
    }
    allocations += g_allocations.load() - before;
    // Must come after the last use of the stream in this pass. Without it the next iteration would
    // pass on a moved-from buffer, and the effect of reuse would not show in the counter.
    buffer = stream->take_buffer();
  }
  ::unlink(path_template);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["chunks"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kAvgIterations);
  state.counters["allocs_per_file"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FastCdcStreamFile)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ primitives on 1 MiB

void BM_Sha256(benchmark::State& state) {
  const auto data = random_bytes(kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(sha256(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha256);

void BM_HmacSha256(benchmark::State& state) {
  const auto data = random_bytes(kMiB);
  const RepositoryKeys keys = bench_keys();
  // Deriving the keys stays outside the loop, so this is the cost of the MAC alone.
  for (auto _ : state) benchmark::DoNotOptimize(hmac_sha256(keys.content_id_key(), data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_HmacSha256);

void BM_Aes256GcmSeal(benchmark::State& state) {
  const auto data = random_bytes(kMiB);
  const RepositoryKeys keys = bench_keys();
  // The output needs room for the ciphertext, as long as the plaintext, plus the tag. It is
  // allocated once and overwritten by each iteration.
  std::vector<std::uint8_t> sealed(data.size() + kAes256GcmTagSize);
  // The sealed bytes never leave this function, which is what lets one nonce serve each iteration
  // under the same key. GCM requires a fresh nonce for every message that is kept or sent.
  const std::array<std::uint8_t, 12> nonce{};
  const std::array<std::uint8_t, 72> aad{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(aes256_gcm_seal(keys.chunk_encryption_key(), nonce, aad, data, sealed));
  }
  // Counts plaintext only. The 72 bytes of associated data and the tag add work but no reported
  // bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Aes256GcmSeal);

void BM_ZstdLevel1Attempt(benchmark::State& state) {
  const auto data = random_bytes(kMiB);
  // Random bytes do not shrink, so the frame comes out slightly larger than the input. The bound
  // covers that worst case, and the attempt is never cut short for lack of room.
  std::vector<std::uint8_t> frame(ZSTD_compressBound(data.size()));
  // One context serves all iterations, so its setup is not timed.
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZSTD_compressCCtx(ctx, frame.data(), frame.size(), data.data(), data.size(), 1));
  }
  ZSTD_freeCCtx(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ZstdLevel1Attempt);

// ------------------------------------------------------------------ protected objects on 1 MiB

void BM_ProtectChunkRandom(benchmark::State& state) {
  const auto data = random_bytes(kMiB);
  const RepositoryKeys keys = bench_keys();
  // Kept across iterations, so whatever the protector holds on to is reused. The gap to the
  // one-off benchmark below is the price of starting afresh for each object.
  ObjectProtector protector;
  for (auto _ : state) {
    auto object = protector.protect_chunk(keys, data, kStandardCompressionPolicy);
    benchmark::DoNotOptimize(object.value().encoded().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ProtectChunkRandom);

// The one-off form: a fresh zstd context per object.
void BM_ProtectChunkRandomOneOff(benchmark::State& state) {
  const auto data = random_bytes(kMiB);
  const RepositoryKeys keys = bench_keys();
  for (auto _ : state) {
    auto object = protect_chunk(keys, data, kStandardCompressionPolicy);
    benchmark::DoNotOptimize(object.value().encoded().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ProtectChunkRandomOneOff);

void BM_ProtectChunkText(benchmark::State& state) {
  // Compressible input: repeated lines with a counter.
  std::vector<std::uint8_t> data;
  // Each line is 42 bytes, which with its terminator fits the 64-byte buffer. The loop stops after
  // 24,967 lines, at 1,048,614 bytes.
  for (int i = 0; data.size() < kMiB; ++i) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "line %08d of a compressible text file\n", i);
    data.insert(data.end(), line, line + n);
  }
  // Drops the 38 bytes beyond 1 MiB, cutting the last line, so the input is as long as in the
  // random benchmarks.
  data.resize(kMiB);
  const RepositoryKeys keys = bench_keys();
  ObjectProtector protector;
  for (auto _ : state) {
    auto object = protector.protect_chunk(keys, data, kStandardCompressionPolicy);
    benchmark::DoNotOptimize(object.value().encoded().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ProtectChunkText);

void BM_OpenChunkRandom(benchmark::State& state) {
  const auto data = random_bytes(kMiB);
  const RepositoryKeys keys = bench_keys();
  ObjectProtector protector;
  // Protected once before timing, so the loop measures opening alone. The same keys must be used
  // on both sides.
  const ProtectedObject object = protector.protect_chunk(keys, data, kStandardCompressionPolicy).value();
  for (auto _ : state) {
    auto plaintext = protector.open_chunk(keys, object);
    benchmark::DoNotOptimize(plaintext.value().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_OpenChunkRandom);

}  // namespace
}  // namespace vqx
