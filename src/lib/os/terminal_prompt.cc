#include "os/terminal_prompt.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "os/unique_fd.h"
#include "secrets/secret_array.h"

namespace vqx {
namespace {

// Signals are process-wide, so the state a handler needs to give the
// terminal its echo back has to be too. It is set only while a prompt waits.
volatile sig_atomic_t g_restore_fd = -1;
termios g_saved_mode{};

constexpr std::array kRestoringSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restore_echo_and_reraise(int signal_number) {
  if (g_restore_fd >= 0) ::tcsetattr(g_restore_fd, TCSAFLUSH, &g_saved_mode);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

class EchoOff {
 public:
  EchoOff(int fd, const termios& saved) : fd_(fd) {
    g_saved_mode = saved;
    g_restore_fd = fd;
    struct sigaction action {};
    action.sa_handler = restore_echo_and_reraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kRestoringSignals.size(); ++i) ::sigaction(kRestoringSignals[i], &action, &previous_[i]);
  }
  ~EchoOff() {
    ::tcsetattr(fd_, TCSAFLUSH, &g_saved_mode);
    for (std::size_t i = 0; i < kRestoringSignals.size(); ++i) ::sigaction(kRestoringSignals[i], &previous_[i], nullptr);
    g_restore_fd = -1;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  std::array<struct sigaction, kRestoringSignals.size()> previous_{};
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One line, byte by byte so that nothing after the line feed is consumed.
Result<SecretBytes> read_line(int fd) {
  SecretBytes line(kSecretLineMaxBytes);
  std::size_t used = 0;
  SecretArray<1> byte;  // also holds the bytes of a line too long to keep
  for (;;) {
    const ssize_t n = ::read(fd, byte.data(), 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AgentError::io(errno, {"read", "/dev/tty"});
    if (n == 0 || byte.data()[0] == '\n') break;
    if (used < line.size()) line.data()[used++] = byte.data()[0];
  }
  line.truncate(used);
  return line;
}

}  // namespace

Result<SecretBytes> TerminalPrompt::read_secret_line(std::string_view prompt) {
  UniqueFd fd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return AgentError::io(errno, {"open", "/dev/tty"});
  termios saved{};
  if (::tcgetattr(fd.get(), &saved) != 0) return AgentError::io(errno, {"tcgetattr", "/dev/tty"});

  Result<SecretBytes> line = AgentError::io(0, {"read", "/dev/tty"});
  {
    // Echo goes off (and earlier type-ahead is discarded) before the prompt
    // appears, so nothing typed in answer to it can be shown or thrown away.
    EchoOff echo_off(fd.get(), saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    if (::tcsetattr(fd.get(), TCSAFLUSH, &quiet) != 0) return AgentError::io(errno, {"tcsetattr", "/dev/tty"});
    if (!write_all(fd.get(), prompt)) return AgentError::io(errno, {"write", "/dev/tty"});
    line = read_line(fd.get());
  }
  // The typed line feed was not echoed; end the prompt's line for the person.
  (void)write_all(fd.get(), "\n");
  return line;
}

}  // namespace vqx
