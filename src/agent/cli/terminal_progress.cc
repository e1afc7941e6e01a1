/*
 * Draws backup progress as one line that overwrites itself, and keeps a command's other output
 * clear of it. show() limits how often it draws, line() builds the text and sets where the rate is
 * measured from, and clear() erases. ProgressScreen offers a stream that clears the line before
 * passing text on, and a callback that flushes that stream before drawing. Stream and descriptor
 * may reach the same terminal separately, so this order of flush, clear and draw must be kept.
 */
#include "agent/cli/terminal_progress.h"

#include <cstdio>

#include "os/fd_io.h"
#include "os/terminal_size.h"
#include "snapshot/preparation_progress.h"
#include "transfer/transfer_progress.h"

namespace vqx::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr std::size_t kDefaultWidth = 80;

// The walk alternates between these for every file; that is one phase to the eye.
bool is_walk_phase(std::string_view phase) { return phase == kPhaseScanning || phase == kPhaseChunking; }

bool is_transfer_phase(std::string_view phase) {
  return phase == kPhaseQuerying || phase == kPhaseUploading || phase == kPhaseWaitingForReceipts ||
         phase == kPhaseCommitting || phase == kPhaseVerifying;
}

// Rounds to the nearest second, so 59.6 gives "1:00"; 3725 gives "1:02:05".
std::string duration_text(double seconds) {
  const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                                  static_cast<unsigned long long>(whole / 60 % 60), static_cast<unsigned long long>(whole % 60));
  else std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                     static_cast<unsigned long long>(whole % 60));
  return text;
}

// A broken terminal must not fail the backup.
void write_quietly(int fd, std::string_view text) { (void)write_all(fd, text); }

}  // namespace

std::string human_bytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB"};
  if (bytes < 1000) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Stops at the last unit, so larger values simply grow in PB. 1,234,567 is divided twice and
  // prints as "1.2 MB".
  while (value >= 1000 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::unique_ptr<TerminalProgress> TerminalProgress::on_terminal(int fd, Clock& clock) {
  if (!is_terminal(fd)) return nullptr;
  const std::size_t width = terminal_columns(fd).value_or(kDefaultWidth);
  return std::make_unique<TerminalProgress>(fd, width, clock);
}

TerminalProgress::TerminalProgress(int fd, std::size_t width, Clock& clock) : fd_(fd), width_(width), clock_(clock) {}

TerminalProgress::~TerminalProgress() { clear(); }

std::optional<double> TerminalProgress::rate(std::uint64_t done, Clock::Instant now) const {
  // Also keeps the unsigned subtraction below from wrapping if the counter falls back. A rate that
  // is returned is therefore above zero, and line() can divide by it.
  if (!rate_start_ || done <= rate_base_) return std::nullopt;
  const double seconds = std::chrono::duration<double>(now - *rate_start_).count();
  if (seconds < 1.0) return std::nullopt;  // too early to say anything true
  return static_cast<double>(done - rate_base_) / seconds;
}

std::string TerminalProgress::line(const BackupProgress& progress, Clock::Instant now) {
  const bool transferring = is_transfer_phase(progress.phase);
  const std::uint64_t done = transferring ? progress.bytes_uploaded : progress.bytes_scanned;
  // Preparation and transfer count different bytes, so the rate restarts when one gives way to the
  // other. With a first record at 10 MB and another at 30 MB four seconds later, the rate is 5
  // MB/s.
  if (!rate_start_ || transferring != transferring_) {
    transferring_ = transferring;
    rate_start_ = now;
    rate_base_ = done;
  }
  std::string text;
  if (progress.source_count > 1) {
    text += "Folder " + std::to_string(progress.source_index) + "/" + std::to_string(progress.source_count) + " ";
  }
  text += progress.phase;
  const auto speed = rate(done, now);
  if (!transferring) {
    text += ": " + std::to_string(progress.files_scanned);
    if (progress.total_files > 0) text += "/" + std::to_string(progress.total_files);
    text += " files, " + human_bytes(progress.bytes_scanned);
    if (progress.total_bytes > 0) text += "/" + human_bytes(progress.total_bytes);
    if (speed) {
      text += ", " + human_bytes(static_cast<std::uint64_t>(*speed)) + "/s";
      // The scan can pass the preflight total, or the total can be 0; the time left is then
      // omitted instead of wrapping around.
      if (progress.total_bytes > progress.bytes_scanned) {
        text += ", " + duration_text(static_cast<double>(progress.total_bytes - progress.bytes_scanned) / *speed) +
                " left";
      }
    }
  } else {
    // Reused objects count as settled: 30 uploaded and 50 reused of 100 read "80/100 objects",
    // while the bytes and the rate cover uploads alone.
    const std::uint64_t settled = progress.objects_uploaded + progress.objects_reused;
    text += ": " + std::to_string(settled) + "/" + std::to_string(progress.total_objects) + " objects (" +
            std::to_string(progress.objects_uploaded) + " uploaded, " + std::to_string(progress.objects_reused) +
            " reused), " + human_bytes(progress.bytes_uploaded) + " sent";
    if (speed) text += ", " + human_bytes(static_cast<std::uint64_t>(*speed)) + "/s";
  }
  return text;
}

void TerminalProgress::show(const BackupProgress& progress) {
  const Clock::Instant now = clock_.monotonic_now();
  // A new phase is drawn at once, whatever the interval. Switching between scanning and chunking
  // does not count, or every file would force a redraw.
  const bool phase_changed =
      progress.phase != last_phase_ && !(is_walk_phase(progress.phase) && is_walk_phase(last_phase_));
  if (!phase_changed && last_draw_ && now - *last_draw_ < kRedrawInterval) return;
  last_phase_ = progress.phase;
  last_draw_ = now;
  std::string text = line(progress, now);
  // One line only: a line longer than the terminal would wrap and leave a trail.
  if (width_ > 1 && text.size() >= width_) text.resize(width_ - 1);
  write_quietly(fd_, "\r\x1b[K" + text);
  drawn_ = true;
}

void TerminalProgress::clear() {
  // Every write to the wrapped stream calls this. Without the test, a command printing a line in
  // pieces would erase its own earlier pieces.
  if (!drawn_) return;
  write_quietly(fd_, "\r\x1b[K");
  drawn_ = false;
}

// Members are built in the order they are declared: buffer_ takes terminal_'s pointer, and
// wrapped_ takes buffer_'s address, so that order must stay.
ProgressScreen::ProgressScreen(int progress_fd, std::ostream& out, Clock& clock)
    : plain_(out),
      terminal_(TerminalProgress::on_terminal(progress_fd, clock)),
      buffer_(out.rdbuf(), terminal_.get()),
      wrapped_(&buffer_) {}

ProgressScreen::~ProgressScreen() {
  wrapped_.flush();
  if (terminal_) terminal_->clear();
}

// The callback holds `this`, so it must not be called once the screen is gone.
std::function<void(const BackupProgress&)> ProgressScreen::echo() {
  if (!terminal_) return {};
  return [this](const BackupProgress& progress) {
    wrapped_.flush();  // the command's own lines first, then the progress line after them
    terminal_->show(progress);
  };
}

// The buffer has no put area, so characters are forwarded at once and nothing is held back here.
// An eof argument carries no character and counts as success.
ProgressScreen::ClearingBuffer::int_type ProgressScreen::ClearingBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  terminal_->clear();
  return target_->sputc(traits_type::to_char_type(c));
}

std::streamsize ProgressScreen::ClearingBuffer::xsputn(const char* text, std::streamsize count) {
  terminal_->clear();
  return target_->sputn(text, count);
}

int ProgressScreen::ClearingBuffer::sync() { return target_->pubsync(); }

}  // namespace vqx::cli
