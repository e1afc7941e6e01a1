#include "app/agent_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <string>
#include <vector>

#include "app/output_text.h"
#include "platform/build_config.h"
#include "platform/system_layout.h"

extern char** environ;

namespace vqx::app {
namespace {

// Owns one end of a pipe; closed when released.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(int fd) : fd_(fd) {}
  PipeEnd(PipeEnd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  PipeEnd& operator=(PipeEnd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~PipeEnd() { close(); }
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  PipeEnd read;
  PipeEnd write;
};

bool make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read = PipeEnd(fds[0]);
  pipe.write = PipeEnd(fds[1]);
  return true;
}

bool is_executable_file(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // The application links no engine library, not even the file layer; this one look stays a direct call.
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

// Spawns the child with its streams on the pipes; -1 when it cannot start.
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
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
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

// Writes the input and reads both streams until each ends, all at once, so
// neither side can block the other however much it writes.
void exchange(const QByteArray* input, Pipe* in, Pipe& out, Pipe& err, OutputText& output,
              OutputText& error) {
  qsizetype written = 0;
  if (in != nullptr) set_nonblocking(in->write.get());
  char buffer[65536];
  while (out.read.get() >= 0 || err.read.get() >= 0) {
    pollfd fds[3] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}, {-1, POLLOUT, 0}};
    if (in != nullptr && in->write.get() >= 0) fds[2].fd = in->write.get();
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) {
      // One non-blocking transfer per readiness: a whole-buffer loop would wait on this pipe while the other fills.
      const ssize_t n = ::write(in->write.get(), input->constData() + written, input->size() - written);
      if (n > 0) written += n;
      // A child that stops reading (or has exited) gets what it took.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written >= input->size()) in->write.close();
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      Pipe& pipe = i == 0 ? out : err;
      const ssize_t n = ::read(pipe.read.get(), buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? output : error).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        pipe.read.close();
      }
    }
  }
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

CommandResult AgentRunner::run(const QStringList& arguments, const QByteArray* input) const {
  if (!is_executable_file(location_.engine)) return {QString(), QString::fromUtf8(kEngineNotInstalled), false};

  std::vector<std::string> argv = {QFile::encodeName(location_.engine).toStdString()};
  for (const auto& argument : arguments) argv.push_back(argument.toStdString());
  argv.push_back("--state");
  argv.push_back(QFile::encodeName(location_.state_directory).toStdString());
  auto envp = child_environment(location_.home);

  Pipe in, out, err;
  const bool piped = make_pipe(out) && make_pipe(err) && (!input || make_pipe(in));
  const pid_t pid = piped ? spawn(location_.engine, argv, envp, input ? &in : nullptr, out, err) : -1;
  if (pid < 0) return {QString(), QString::fromUtf8(kEngineCouldNotStart), false};
  in.read.close();
  out.write.close();
  err.write.close();

  const bool status_document = !arguments.isEmpty() && arguments.first() == QStringLiteral("ui-status");
  OutputText output(status_document ? kStatusOutputCap : kOutputCap);
  OutputText error(kErrorCap);
  exchange(input, input ? &in : nullptr, out, err, output, error);
  in.write.close();
  const int exit_status = wait_for_exit(pid);
  return {output.finish(), error.finish(), exit_status == 0};
}

EngineLocation installed_engine_location() {
  QString home;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    home = QFile::decodeName(found->pw_dir);
  } else {
    home = QDir::homePath();  // no database entry: the environment is all there is
  }
  // The engine's own default state directory, so both name the same folder.
  const auto text = [](std::string_view view) { return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())); };
  const QString state = QDir(home).filePath(text(kSystemLayout.state_in_home) + u'/' + text(build::kAgentIdentifier));
  return {text(kSystemLayout.installed_engine), home, QDir::cleanPath(state)};
}

}  // namespace vqx::app
