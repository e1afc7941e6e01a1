/*
 * Prepares files for, and runs test work in, a child process without root's rights.
 * give_to_unprivileged_user changes ownership while the caller is still root, so it belongs before
 * run_unprivileged, whose child can no longer do so. The child sends its text through a pipe, and
 * its exit status tells the parent whether that text is complete.
 */
#include "support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vqx::test {

namespace {

// Best effort: a path left to root makes the test that needs it fail
// visibly. (A cast to void does not quiet glibc's checked declaration.)
void give_one(const std::filesystem::path& path) {
  [[maybe_unused]] const int status = ::lchown(path.c_str(), kUnprivilegedId, kUnprivilegedId);
}

}  // namespace

void give_to_unprivileged_user(const std::filesystem::path& root) {
  if (::geteuid() != 0) return;
  // The iterator below visits only what lies under `root`, so the root itself is handed over
  // separately.
  give_one(root);
  std::error_code ec;
  // Directory links are not followed by default, so the walk stays inside the tree. The first
  // iteration error ends it without an exception.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    give_one(it->path());
  }
}

std::string run_unprivileged(const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "<child failed>";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // The order matters: once the user id is dropped, the process may no longer change its groups
    // or group id.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 ||
                             ::setuid(kUnprivilegedId) != 0)) {
      ::_exit(2);
    }
    const std::string text = work();
    std::size_t written = 0;
    // A pipe may accept only part of a long text, so writing continues from the first unsent byte.
    while (written < text.size()) {
      const ssize_t n = ::write(pipe_fds[1], text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(3);
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The pipe is drained before waiting for the child. The other way round, a text larger than the
  // pipe's buffer would block the child in write and the parent in waitpid.
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return text;
}

}  // namespace vqx::test
