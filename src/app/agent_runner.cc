#include "app/agent_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "app/output_text.h"
#include "platform/system_layout.h"
#include "platform/unique_fd.h"
#include "platform/user_home.h"
#include "platform/user_state_directory.h"

extern char** environ;

namespace vqx::app {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Without a process descriptor to wait on, the loop looks for the engine's
// exit this often.
constexpr milliseconds kExitCheckInterval{100};
constexpr std::size_t kReadSize = 65536;
// What is still in a pipe when the engine has exited is read in at most this
// many reads (1 MiB, the largest pipe the system makes); a process left
// behind may go on writing, and is not waited for.
constexpr int kLeftoverReads = 16;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

bool make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read = UniqueFd(fds[0]);
  pipe.write = UniqueFd(fds[1]);
  return true;
}

bool is_executable_file(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(native.constData(), X_OK) == 0;
}

std::vector<std::string> child_environment(const QString& home) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("HOME=")) continue;
    entries.emplace_back(*entry);
  }
  entries.push_back("HOME=" + std::string(QFile::encodeName(home).constData()));
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Spawns the child, leader of a new process group, with its streams on the
// pipes; -1 when it cannot start.
pid_t spawn(const QString& program, std::vector<std::string>& argv, std::vector<std::string>& envp, Pipe* input,
            Pipe& out, Pipe& err) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // This process ignores SIGPIPE; the engine starts with the default action.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  if (input != nullptr) posix_spawn_file_actions_adddup2(&actions, input->read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  auto argv_pointers = pointers(argv);
  auto envp_pointers = pointers(envp);
  pid_t pid = -1;
  const QByteArray path = QFile::encodeName(program);
  const int status =
      ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv_pointers.data(), envp_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return status == 0 ? pid : -1;
}

// The engine's two output streams and where their bytes go.
struct Outputs {
  Pipe& out;
  Pipe& err;
  OutputText& output;
  OutputText& error;

  // One read from a stream; false when it gave nothing (it has ended, and
  // is closed then, or holds nothing now).
  bool read_once(int index) {
    Pipe& pipe = index == 0 ? out : err;
    char buffer[kReadSize];
    const ssize_t n = ::read(pipe.read.get(), buffer, sizeof buffer);
    if (n > 0) {
      (index == 0 ? output : error).append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) pipe.read.reset();
    return false;
  }

  // After the engine's exit: what it wrote is all in the pipes already.
  void read_leftovers() {
    for (int i = 0; i < 2; ++i) {
      for (int reads = 0; reads < kLeftoverReads && read_once(i); ++reads) {
      }
    }
  }
};

// The engine process: its exit (reaped here) or, at the time limit, the end
// of its whole process group.
class EngineProcess {
 public:
  // The C library's own pidfd_open lacks C linkage in its Debian 12 header.
  explicit EngineProcess(pid_t pid) : pid_(pid), exit_descriptor_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  int exit_descriptor() const { return exit_descriptor_.get(); }
  int status() const { return status_; }

  // Reaps the engine if it has exited; never blocks.
  bool try_reap() {
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
      exited_ = true;
      status_ = status;
    } else if (reaped < 0 && errno != EINTR) {
      exited_ = true;  // nothing left to wait for
      status_ = -1;
    }
    return exited_;
  }

  void kill_group_and_reap() {
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    exited_ = true;
  }

 private:
  pid_t pid_;
  UniqueFd exit_descriptor_;  // readable once the engine has exited; invalid on old kernels
  bool exited_ = false;
  int status_ = -1;
};

// Writes the input and reads both streams until the engine exits or its time
// is up, all at once, so neither side can block the other however much it
// writes. True when the engine exited on its own.
bool exchange(EngineProcess& engine, const QByteArray* input, Pipe* in, Outputs& outputs, Clock::time_point deadline) {
  qsizetype written = 0;
  if (in != nullptr) set_nonblocking(in->write.get());
  set_nonblocking(outputs.out.read.get());
  set_nonblocking(outputs.err.read.get());
  for (;;) {
    if (engine.try_reap()) {
      outputs.read_leftovers();
      return true;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      engine.kill_group_and_reap();
      return false;
    }
    pollfd fds[4] = {{outputs.out.read.get(), POLLIN, 0},
                     {outputs.err.read.get(), POLLIN, 0},
                     {-1, POLLOUT, 0},
                     {engine.exit_descriptor(), POLLIN, 0}};
    if (in != nullptr && in->write.get() >= 0) fds[2].fd = in->write.get();
    auto wait = std::chrono::ceil<milliseconds>(deadline - now);
    if (engine.exit_descriptor() < 0) wait = std::min(wait, kExitCheckInterval);
    if (::poll(fds, 4, static_cast<int>(std::min<milliseconds::rep>(wait.count(), 60000))) < 0) {
      if (errno == EINTR) continue;
      wait = std::min(wait, kExitCheckInterval);
      ::poll(nullptr, 0, static_cast<int>(wait.count()));  // a poll that fails cannot be trusted to wait
      continue;
    }
    if (fds[2].revents != 0) {
      // One non-blocking transfer per readiness: a whole-buffer loop would wait on this pipe while the other fills.
      const ssize_t n = ::write(in->write.get(), input->constData() + written, input->size() - written);
      if (n > 0) written += n;
      // A child that stops reading (or has exited) gets what it took.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written >= input->size()) in->write.reset();
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents != 0) outputs.read_once(i);
    }
  }
}

CommandResult failure(const char* text, bool limit_exceeded = false) {
  return {QString(), QString::fromUtf8(text), false, limit_exceeded};
}

QString path_text(const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); }

}  // namespace

std::chrono::milliseconds engine_time_limit(const QString& command) {
  using namespace std::chrono_literals;
  if (command == QStringLiteral("backup-all")) return 24h;
  const bool local = command == QStringLiteral("ui-status") || command == QStringLiteral("configure") ||
                     command == QStringLiteral("configure-transfer");
  return local ? milliseconds(1min) : milliseconds(15min);
}

CommandResult AgentRunner::run(const QStringList& arguments, const QByteArray* input) const {
  if (!is_executable_file(location_.engine)) return failure(kEngineNotInstalled);

  std::vector<std::string> argv = {QFile::encodeName(location_.engine).toStdString()};
  for (const auto& argument : arguments) argv.push_back(argument.toStdString());
  argv.push_back("--state");
  argv.push_back(QFile::encodeName(location_.state_directory).toStdString());
  auto envp = child_environment(location_.home);

  const QString command = arguments.value(0);
  const auto deadline = Clock::now() + time_limit_.value_or(engine_time_limit(command));
  Pipe in, out, err;
  const bool piped = make_pipe(out) && make_pipe(err) && (!input || make_pipe(in));
  const pid_t pid = piped ? spawn(location_.engine, argv, envp, input ? &in : nullptr, out, err) : -1;
  if (pid < 0) return failure(kEngineCouldNotStart);
  in.read.reset();
  out.write.reset();
  err.write.reset();

  const bool status_document = command == QStringLiteral("ui-status");
  OutputText output(status_document ? kStatusOutputCap : kOutputCap);
  OutputText error(kErrorCap);
  Outputs outputs{out, err, output, error};
  EngineProcess engine(pid);
  if (!exchange(engine, input, input ? &in : nullptr, outputs, deadline)) return failure(kEngineTimedOut, true);
  // A cut status document cannot be decoded: say why instead of failing silently.
  if (status_document && output.exceeded_cap()) return failure(kStatusTooLarge, true);
  const int status = engine.status();
  return {output.finish(), error.finish(), status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0, false};
}

EngineLocation installed_engine_location() {
  // No passwords-database entry and no HOME: the engine fails to locate the
  // profile itself, and says so.
  const auto home = user_home_directory();
  const auto state = default_state_directory();
  const auto text = [](std::string_view view) { return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())); };
  return {text(kSystemLayout.installed_engine), home ? path_text(*home) : QDir::homePath(),
          state.has_value() ? path_text(state.value()) : QString()};
}

}  // namespace vqx::app
