// TerminalProgress: one updating line on a terminal that shows where a
// backup stands, drawn from the same progress records the state file gets:
// the phase, files and bytes done of the preflight totals, objects uploaded
// and reused, the rate and the time left. It draws only on a terminal (a
// pipe, a file or the daemon's null streams get nothing), redraws at most a
// few times a second, and clears its line before anything else is printed,
// so standard output carries exactly the lines it always did.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "os/clock.h"
#include "settings/backup_records.h"

namespace vqx::cli {

class TerminalProgress {
 public:
  // A line on `fd` when it is a terminal, else nothing.
  static std::unique_ptr<TerminalProgress> on_terminal(int fd, Clock& clock = system_clock());
  TerminalProgress(int fd, std::size_t width, Clock& clock);
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  void show(const BackupProgress& progress);
  // Erases the line (before a result line is printed, and at the end).
  void clear();

  // The text of the line for `progress`, without terminal controls.
  std::string line(const BackupProgress& progress, Clock::Instant now);

 private:
  // Bytes per second of the counter `done` since the phase family began.
  std::optional<double> rate(std::uint64_t done, Clock::Instant now) const;

  int fd_;
  std::size_t width_;
  Clock& clock_;
  bool drawn_ = false;
  std::string last_phase_;
  std::optional<Clock::Instant> last_draw_;
  // Where the rate is measured from: the start of preparation or of the transfer.
  bool transferring_ = false;
  std::optional<Clock::Instant> rate_start_;
  std::uint64_t rate_base_ = 0;
};

// A command's standard output while a progress line may stand on the same
// terminal: every write first erases the progress line, so the command's own
// lines are never glued to it. Without a terminal it is the output itself and
// has no progress to show.
class ProgressScreen {
 public:
  ProgressScreen(int progress_fd, std::ostream& out, Clock& clock = system_clock());
  ~ProgressScreen();
  ProgressScreen(const ProgressScreen&) = delete;
  ProgressScreen& operator=(const ProgressScreen&) = delete;

  std::ostream& out() { return terminal_ ? wrapped_ : plain_; }
  // Where the progress records go; empty without a terminal.
  std::function<void(const BackupProgress&)> echo();

 private:
  class ClearingBuffer final : public std::streambuf {
   public:
    ClearingBuffer(std::streambuf* target, TerminalProgress* terminal) : target_(target), terminal_(terminal) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    std::streambuf* target_;
    TerminalProgress* terminal_;
  };

  std::ostream& plain_;
  std::unique_ptr<TerminalProgress> terminal_;
  ClearingBuffer buffer_;
  std::ostream wrapped_;
};

// "1.2 MB", "458.0 MB", "12 B": decimal units, as file managers show sizes.
std::string human_bytes(std::uint64_t bytes);

}  // namespace vqx::cli
