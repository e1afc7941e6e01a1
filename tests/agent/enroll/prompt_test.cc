// The invitation typed at the terminal: read without echo through the
// controlling terminal (a pseudo-terminal here), and taken exactly as typed.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "agent/commands/commands.h"
#include "client/invitation.h"
#include "keychain/item_secret_store.h"
#include "product/build_config.h"
#include "support/error_printing.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "support/testservice_process.h"

namespace vqx {
namespace {

// Checks how enroll obtains an invitation when it is typed and not piped in. Some tests call the
// command inside this process with a scripted prompt, to see which text it asks with and how it
// treats the answer. The others start the real program, once in a session without a terminal and
// once on a pseudo-terminal. There a helper waits for the prompt, types the line and collects
// everything the terminal shows, so an echoed invitation would be found.
constexpr std::string_view kPrompt = "VQX one-time enrollment invitation: ";

// Answers the prompt with a fixed line (or fails), and remembers what it was asked.
class ScriptedPrompt final : public SecretPrompt {
 public:
  // The answer is either a line or an error, and the same one is given on every call.
  explicit ScriptedPrompt(Result<std::string> answer) : answer_(std::move(answer)) {}
  Result<SecretBytes> read_secret_line(std::string_view prompt) override {
    asked_ = std::string(prompt);
    if (answer_.has_error()) return answer_.error();
    const auto& text = answer_.value();
    // The length is passed explicitly, so an empty line becomes an empty secret and not an error.
    return SecretBytes::copy_of({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  std::string asked_;

 private:
  Result<std::string> answer_;
};

// Runs the command without a service. The trust file does not exist, so an invitation that got
// past the text check could not lead to an enrollment; it would end in a different error, which
// the callers would notice.
Result<void> enroll_with(ScriptedPrompt& prompt, const std::filesystem::path& state) {
  const std::vector<std::string> arguments = {"--state", state.string(), "--trust", "/nonexistent/trust-v1.json"};
  std::ostringstream out;
  Env env(open_default_secret_store);
  cli::CommandContext context{cli::Options(arguments), out, env, -1};
  return cli::enroll_command_with_prompt(context, prompt);
}

TEST(EnrollPrompt, TypedLineIsTakenAsItIsWithoutTrimming) {
  test::TempDir dir;
  // The first text has a leading space, the second an inner one, and the third is empty. On
  // standard input a leading space would be trimmed away, but typed text has to be refused with
  // it.
  for (const std::string typed : {" inv_0123456789012345678901234567890123456789", "inv_01234 56789", ""}) {
    ScriptedPrompt prompt{typed};
    EXPECT_EQ(enroll_with(prompt, dir / "state").error(), AgentError::protocol(kInvitationTextInvalid)) << typed;
    EXPECT_EQ(prompt.asked_, kPrompt);
  }
}

TEST(EnrollPrompt, UnreadableTerminalIsALocalDataError) {
  test::TempDir dir;
  // The error carries no context, so only the fixed sentence is displayed. The next test shows the
  // same sentence followed by the failed call.
  ScriptedPrompt prompt{AgentError::io(ENXIO, {})};
  const auto result = enroll_with(prompt, dir / "state");
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().display(), "VQX could not access the requested local data");
}

TEST(EnrollPrompt, WithoutATerminalThePromptFailsInsteadOfWaiting) {
  // A new session has no controlling terminal, whatever the test run has.
  test::TempDir dir;
  // The -w option makes setsid wait for the agent and pass on its exit status, which is the one
  // checked below.
  const auto result = test::run_program({"/usr/bin/setsid",
                                         {"-w", test::built_program("src/agent/vqx-agent").string(), "enroll",
                                          "--state", (dir / "state").string()},
                                         "",
                                         {{"XDG_DATA_HOME", (dir / "xdg").string()}, {"HOME", dir.path().string()}}});
  EXPECT_EQ(result.exit_status, 1);
  // The fixed sentence, then what failed and the system's words: there is no terminal to open.
  EXPECT_EQ(result.err,
            "VQX Agent: VQX could not access the requested local data\n  open /dev/tty: No such device or address\n");
}

// Runs vqx-agent on a new pseudo-terminal, types `line` after the prompt and
// returns everything the terminal showed, plus the exit status.
struct TerminalRun {
  std::string shown;
  // Stays at -1 unless the program exits normally, so a failed fork or a killed child cannot look
  // like success.
  int exit_status = -1;
};

TerminalRun run_on_terminal(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                            const std::string& line) {
  std::vector<std::string> argv_text{test::built_program("src/agent/vqx-agent").string()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers are taken only once the list of strings is complete; adding another string could
  // move them and leave the pointers dangling. The environment below follows the same order.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = environment;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int master = -1;
  // The child gets the new terminal as its controlling one, so opening /dev/tty reaches it. The
  // argument lists were built beforehand, which leaves the child nothing to do but start the
  // program.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  TerminalRun run;
  if (pid < 0) return run;
  bool typed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    // Waiting at most 100 ms at a time brings the loop back to its deadline even when the terminal
    // stays silent.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has gone
    run.shown.append(buffer, static_cast<std::size_t>(n));
    // The prompt may arrive in pieces, so it is looked for in all the text so far. Typing earlier
    // would let the terminal echo the line, since a new one starts with echo on. The flag keeps
    // the answer from being sent twice.
    if (!typed && run.shown.find(kPrompt) != std::string::npos) {
      const std::string input = line + "\n";
      EXPECT_EQ(::write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
      typed = true;
    }
  }
  int status = 0;
  // A result of 0 means that the child is still running.
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);  // still waiting for input: fail the test rather than hang it
    ::waitpid(pid, &status, 0);
  }
  ::close(master);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(EnrollPrompt, InvitationTypedAtTheTerminalIsNotEchoed) {
  test::TempDir dir;
  const auto data = dir / "service";
  test::TestServiceProcess service(test::service_in(data));
  const std::string invitation = test::run_service_command("invite", data);
  const auto run = run_on_terminal(
      {"enroll", "--api", service.api_origin(), "--connect", service.connect_origin(), "--trust",
       service.trust_file().string(), "--state", (dir / "state").string()},
      {"SSL_CERT_FILE=" + service.ca_file().string(), "HOME=" + dir.path().string(),
       "XDG_DATA_HOME=" + (dir / "xdg").string(), "PATH=/usr/bin:/bin"},
      invitation);
  EXPECT_EQ(run.exit_status, 0) << run.shown;
  // Finding the prompt shows that the terminal's output was really captured; without that, the
  // missing invitation checked next would prove nothing.
  EXPECT_NE(run.shown.find(kPrompt), std::string::npos);
  EXPECT_EQ(run.shown.find(invitation), std::string::npos) << run.shown;
  EXPECT_NE(run.shown.find("VQX Agent enrollment completed."), std::string::npos) << run.shown;
  EXPECT_TRUE(std::filesystem::exists(dir / "state" / "config.json"));
}

}  // namespace
}  // namespace vqx
