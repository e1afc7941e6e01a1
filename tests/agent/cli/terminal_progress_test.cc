// The progress line's text and drawing, on virtual time and a pipe standing
// in for the terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "agent/cli/terminal_progress.h"
#include "support/test_clocks.h"

namespace vqx::cli {
namespace {

BackupProgress chunking(std::uint64_t files, std::uint64_t bytes) {
  BackupProgress p;
  p.phase = "chunking";
  p.source_index = 1;
  p.source_count = 2;
  p.files_scanned = files;
  p.total_files = 1200;
  p.bytes_scanned = bytes;
  p.total_bytes = 458'000'000;
  return p;
}

TEST(TerminalProgress, LinesShowCountsOfTheTotalsRateAndTimeLeft) {
  test::ManualClock clock;
  TerminalProgress progress(-1, 200, clock);
  const auto start = clock.monotonic_now();
  EXPECT_EQ(progress.line(chunking(0, 0), start), "Folder 1/2 chunking: 0/1200 files, 0 B/458.0 MB");
  // 100 MB in 10 s: 10 MB/s, 358 MB left is 36 s.
  EXPECT_EQ(progress.line(chunking(300, 100'000'000), start + std::chrono::seconds(10)),
            "Folder 1/2 chunking: 300/1200 files, 100.0 MB/458.0 MB, 10.0 MB/s, 0:36 left");

  BackupProgress uploading = chunking(1200, 458'000'000);
  uploading.phase = "uploading";
  uploading.total_objects = 900;
  uploading.objects_uploaded = 200;
  uploading.objects_reused = 100;
  uploading.bytes_uploaded = 0;
  // The rate starts again with the transfer.
  const auto later = start + std::chrono::seconds(20);
  EXPECT_EQ(progress.line(uploading, later), "Folder 1/2 uploading: 300/900 objects (200 uploaded, 100 reused), 0 B sent");
  uploading.bytes_uploaded = 80'000'000;
  EXPECT_EQ(progress.line(uploading, later + std::chrono::seconds(4)),
            "Folder 1/2 uploading: 300/900 objects (200 uploaded, 100 reused), 80.0 MB sent, 20.0 MB/s");
}

TEST(TerminalProgress, DrawsOneLineAtAPaceAndClearsItBeforeOutput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  test::ManualClock clock;
  std::ostringstream out;
  {
    TerminalProgress line(fds[1], 30, clock);
    line.show(chunking(1, 1000));
    line.show(chunking(2, 2000));  // too soon: not drawn
    clock.advance(std::chrono::seconds(1));
    line.show(chunking(3, 3000));
  }
  ::close(fds[1]);
  char buffer[512];
  const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  ASSERT_GT(got, 0);
  // Each drawing starts at the line's beginning, is cut to the width, and the line is erased at the end.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)),
            "\r\x1b[KFolder 1/2 chunking: 1/1200 f\r\x1b[KFolder 1/2 chunking: 3/1200 f\r\x1b[K");
}

TEST(TerminalProgress, WithoutATerminalNothingIsDrawnAndOutputIsUntouched) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::ostringstream out;
  {
    ProgressScreen screen(fds[1], out);
    EXPECT_FALSE(screen.echo());
    EXPECT_EQ(&screen.out(), &out);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(HumanBytes, DecimalUnits) {
  EXPECT_EQ(human_bytes(0), "0 B");
  EXPECT_EQ(human_bytes(999), "999 B");
  EXPECT_EQ(human_bytes(1000), "1.0 kB");
  EXPECT_EQ(human_bytes(458'000'000), "458.0 MB");
  EXPECT_EQ(human_bytes(1'500'000'000'000), "1.5 TB");
}

}  // namespace
}  // namespace vqx::cli
