/*
 * Checks how a file is cut into content-defined chunks, by reading real descriptors through
 * chunk_reader and comparing chunk lengths and bytes. Most tests write their data to a temporary
 * file and hand it to chunk_bytes, which drains the stream through chunk_all; the pipe tests call
 * chunk_all directly to control how the reads arrive. The data is either one repeated byte or the
 * reproducible stream of vector_stream, whose expected lengths come from the vectors file. The
 * remaining tests cover read errors, refused settings and a buffer passed from one stream to the
 * next.
 */
#include "chunking/fastcdc_stream.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "crypto/sha256.h"
#include "support/temp_dir.h"
#include "text/json_value.h"

namespace vqx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The reproducible stream of the known-answer vectors: SHA-256 in counter mode,
// block i = SHA-256("vqx-chunk-vector" || i as 8 big-endian bytes).
Bytes vector_stream(std::size_t size) {
  // Whole 32-byte digests are appended until there is enough, then the surplus is cut off: for
  // 1000 bytes, 32 blocks give 1024 and the last 24 are dropped. The surplus is at most 31 bytes,
  // so the reserved size is not exceeded.
  Bytes out;
  out.reserve(size + 32);
  for (std::uint64_t i = 0; out.size() < size; ++i) {
    std::string block = "vqx-chunk-vector";
    // The highest byte goes first and the cast keeps the low eight bits of each shift: for i = 258
    // the last two bytes are 1 and 2.
    for (int shift = 56; shift >= 0; shift -= 8) block.push_back(static_cast<char>(i >> shift));
    const auto digest = sha256(block);
    out.insert(out.end(), digest.begin(), digest.end());
  }
  out.resize(size);
  return out;
}

struct ChunkVectors {
  std::uint64_t stream_size = 0;
  std::vector<std::uint64_t> lengths;
  std::vector<std::uint64_t> lengths_after_insert;
};

// If the document does not parse as a JSON object, the struct comes back with size 0 and no
// lengths. That is no failure in itself, so a test using the vectors has to check that they are
// there.
ChunkVectors load_vectors() {
  std::ifstream in(std::string(VQX_TEST_DATA_DIR) + "/format/vectors.json");
  std::stringstream text;
  text << in.rdbuf();
  const auto json = parse_json(text.str());
  ChunkVectors v;
  if (!json || !json->as_object()) return v;
  for (const auto& [key, value] : *json->as_object()) {
    if (key == "chunkStreamSize") v.stream_size = *value.as_unsigned();
    if (key == "chunkLengths" || key == "chunkLengthsAfterInsertAt1000") {
      auto& out = key == "chunkLengths" ? v.lengths : v.lengths_after_insert;
      for (const auto& item : *value.as_array()) out.push_back(*item.as_unsigned());
    }
  }
  return v;
}

UniqueFd open_file(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

struct Chunked {
  std::vector<std::uint64_t> lengths;
  std::vector<Bytes> chunks;
};

// Chunks everything `fd` yields and checks the chunks are contiguous from offset 0.
Chunked chunk_all(UniqueFd fd, ChunkBuffer buffer = {}) {
  // Owns the descriptor it is given. The checks here are EXPECT with an explicit way out, because
  // gtest's ASSERT macros return without a value and cannot be used in a function that returns
  // one.
  Chunked out;
  auto stream = chunk_reader(std::move(fd), kChunkingProfile, std::move(buffer));
  EXPECT_TRUE(stream.has_value());
  if (!stream.has_value()) return out;
  std::uint64_t offset = 0;
  while (true) {
    auto next = stream->next();
    EXPECT_TRUE(next.has_value());
    // Two different ends: an error in the outer result has already failed the check above, while
    // an empty inner value is the normal end of the data.
    if (!next.has_value() || !next.value()) break;
    const FastCdcChunk& chunk = *next.value();
    EXPECT_EQ(chunk.offset, offset);
    offset += chunk.bytes.size();
    out.lengths.push_back(chunk.bytes.size());
    // The bytes are copied so that they outlive the stream, which is local to this function.
    out.chunks.emplace_back(chunk.bytes.begin(), chunk.bytes.end());
  }
  return out;
}

// The temporary folder lives until chunk_all has read the file to its end, and the result holds
// copies, so nothing in it refers to the file afterwards.
Chunked chunk_bytes(const Bytes& data) {
  test::TempDir dir;
  test::write_file(dir / "file", std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  return chunk_all(open_file(dir / "file"));
}

Bytes joined(const Chunked& chunked) {
  Bytes out;
  for (const auto& c : chunked.chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

TEST(FastCdcStream, EmptyFileYieldsNoChunk) { EXPECT_TRUE(chunk_bytes({}).lengths.empty()); }

TEST(FastCdcStream, FilesUpToTheMinimumAreOneChunk) {
  // The last size is the minimum itself, so the limit is inclusive: 262,144 bytes are still one
  // chunk.
  for (std::size_t size : {std::size_t{1}, std::size_t{1000}, std::size_t{262'144}}) {
    const Bytes data = vector_stream(size);
    const Chunked chunked = chunk_bytes(data);
    ASSERT_EQ(chunked.lengths, std::vector<std::uint64_t>{size});
    EXPECT_EQ(chunked.chunks[0], data);
  }
}

TEST(FastCdcStream, ConstantFileOfTheMaximumSizeKeepsTheSizeLimits) {
  // Repeated bytes give no cut before the size limit, so the chunk ends only because the maximum
  // is reached.
  const Bytes data(4'194'304, 0x41);
  const Chunked chunked = chunk_bytes(data);
  EXPECT_EQ(chunked.lengths, std::vector<std::uint64_t>{4'194'304});
  EXPECT_EQ(joined(chunked), data);

  // One byte more: a maximum-size chunk and the one-byte rest.
  Bytes longer = data;
  longer.push_back(0x41);
  EXPECT_EQ(chunk_bytes(longer).lengths, (std::vector<std::uint64_t>{4'194'304, 1}));
}

TEST(FastCdcStream, BoundariesMatchTheKnownAnswerVector) {
  const ChunkVectors v = load_vectors();
  // Without this check a vectors file that could not be read would pass: size 0 gives no chunks,
  // and no chunks equal an empty list of lengths.
  ASSERT_FALSE(v.lengths.empty());
  const Bytes data = vector_stream(v.stream_size);
  const Chunked chunked = chunk_bytes(data);
  EXPECT_EQ(chunked.lengths, v.lengths);
  EXPECT_EQ(joined(chunked), data);
}

TEST(FastCdcStream, OneInsertedByteNearTheStartChangesOnlyTheFirstChunks) {
  const ChunkVectors v = load_vectors();
  Bytes data = vector_stream(v.stream_size);
  const Chunked before = chunk_bytes(data);
  // Offset 1000 lies far below the minimum chunk size, so the new byte falls inside the first
  // chunk and shifts everything after it by one.
  data.insert(data.begin() + 1000, 0x5a);
  const Chunked after = chunk_bytes(data);
  EXPECT_EQ(after.lengths, v.lengths_after_insert);

  // Every chunk after the first two is byte for byte the same, so it keeps its content id.
  ASSERT_GT(before.chunks.size(), 4u);
  // Counts the chunks of the new stream that also occur in the old one. The break counts each of
  // them once, even if it equals several old chunks.
  std::size_t shared = 0;
  for (const auto& chunk : after.chunks) {
    for (const auto& old : before.chunks) {
      if (chunk == old) {
        ++shared;
        break;
      }
    }
  }
  // Compares content rather than position, since offsets have moved. If there were 6 chunks
  // before, at least 4 of the new ones must be among them.
  EXPECT_GE(shared, before.chunks.size() - 2);
  EXPECT_NE(after.chunks[0], before.chunks[0]);
}

TEST(FastCdcStream, BoundariesDoNotDependOnHowReadsSplitTheData) {
  // 6,291,533 bytes are more than one maximum-size chunk of 4,194,304, so at least one boundary
  // has to be found the same way in both runs.
  const Bytes data = vector_stream(6 * 1024 * 1024 + 77);
  const Chunked from_file = chunk_bytes(data);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  // The writer needs its own thread: a pipe holds far less than 6 MiB, so writing everything
  // before reading would block for good. The reader sees the end of the data only once the write
  // end is closed, which the thread does on a failed write too.
  std::thread writer([fd = fds[1], &data] {
    // Small, odd-sized writes: the reader sees many short reads.
    for (std::size_t done = 0; done < data.size();) {
      const std::size_t n = std::min<std::size_t>(4099, data.size() - done);
      const ssize_t w = ::write(fd, data.data() + done, n);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    ::close(fd);
  });
  const Chunked from_pipe = chunk_all(std::move(read_end));
  // The thread uses data by reference, so it must end before data goes out of scope.
  writer.join();
  EXPECT_EQ(from_pipe.lengths, from_file.lengths);
}

// It has to be a real function: an ignored signal would not interrupt a blocked read, and the
// default action of SIGUSR1 would end the process.
void ignore_signal(int) {}

TEST(FastCdcStream, InterruptedReadsAreRetried) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  const Bytes data = vector_stream(300'000);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  // chunk_all runs on this thread, so the signals are aimed at it by id. A signal sent to the
  // process as a whole could be delivered to the writer instead.
  const pthread_t reader = ::pthread_self();
  std::thread writer([fd = fds[1], &data, reader] {
    // Interrupt the reader while it waits on the empty pipe, then deliver the data.
    for (int i = 0; i < 20; ++i) {
      ::pthread_kill(reader, SIGUSR1);
      // The pause gives the reader time to get back into its blocked read. Signals sent without a
      // gap could merge into one, as a pending SIGUSR1 is not counted.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    ::close(fd);
  });
  const Chunked chunked = chunk_all(std::move(read_end));
  // Joined before the previous handler is put back: a signal that arrived after that could meet
  // the default action and end the test program.
  writer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(joined(chunked), data);
}

TEST(FastCdcStream, ReadFailureIsAnIoError) {
  test::TempDir dir;
  // Opening a directory for reading works and only read fails on it, so the stream is created and
  // the error has to come out of next.
  UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto stream = chunk_reader(std::move(directory), kChunkingProfile);
  ASSERT_TRUE(stream.has_value());
  const auto next = stream->next();
  ASSERT_TRUE(next.has_error());
  EXPECT_EQ(next.error().kind(), ErrorKind::Io);
  EXPECT_EQ(next.error().os_error(), EISDIR);
}

TEST(FastCdcStream, RefusedConfigurationClosesTheFile) {
  // The first average, 1,000,000, is not a power of two. The second, 1,048,576, is one (2 to the
  // 20th) but equals the minimum. Each entry of messages belongs to the configuration at the same
  // index.
  const FastCdcConfig refused[] = {
      {262'144, 1'000'000, 4'194'304},
      {1'048'576, 1'048'576, 4'194'304},
  };
  const std::string_view messages[] = {kChunkAverageNotPowerOfTwo, kChunkSizesNotIncreasing};
  test::TempDir dir;
  test::write_file(dir / "file", "data");
  for (std::size_t i = 0; i < 2; ++i) {
    UniqueFd fd = open_file(dir / "file");
    // The number is kept because fd is moved away. After the refusal, fcntl on it must fail with
    // EBADF, which shows that the descriptor was closed and not leaked.
    const int raw = fd.get();
    ASSERT_GE(raw, 0);
    const auto stream = chunk_reader(std::move(fd), refused[i]);
    ASSERT_TRUE(stream.has_error());
    EXPECT_EQ(stream.error().display(), messages[i]);
    errno = 0;
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
  }
}

TEST(FastCdcStream, BufferHandedOnToTheNextFileGivesTheSameChunks) {
  test::TempDir dir;
  // 5,000,000 bytes exceed one maximum-size chunk, so the buffer has been through more than one
  // chunk before it is passed on. The second file has quite different content, so bytes left over
  // from the first would show in its lengths.
  const Bytes first = vector_stream(5'000'000);
  const Bytes second(2'000'000, 7);
  test::write_file(dir / "first", std::string_view(reinterpret_cast<const char*>(first.data()), first.size()));
  test::write_file(dir / "second", std::string_view(reinterpret_cast<const char*>(second.data()), second.size()));

  auto stream = chunk_reader(open_file(dir / "first"), kChunkingProfile);
  ASSERT_TRUE(stream.has_value());
  while (true) {
    auto next = stream->next();
    ASSERT_TRUE(next.has_value());
    if (!next.value()) break;
  }
  ChunkBuffer buffer = stream->take_buffer();
  // Shows that real storage is handed on, large enough for a maximum-size chunk, and not an empty
  // buffer that would make the comparison below trivial.
  EXPECT_GE(buffer.capacity(), kChunkingProfile.maximum);
  EXPECT_EQ(chunk_all(open_file(dir / "second"), std::move(buffer)).lengths,
            chunk_all(open_file(dir / "second")).lengths);
}

}  // namespace
}  // namespace vqx
