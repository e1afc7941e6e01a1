// AgentRunner against small stand-in programs and the real engine: the exact
// argument list and HOME, input, exit codes, caps, trimming, invalid UTF-8,
// a child that floods standard error, and no engine at all.
#include "app/agent_runner.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/output_text.h"
#include "product/build_config.h"
#include <QDir>
#include "stub_engine.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vqx::app {
namespace {

using test::StubEngine;

// A program of its own for each case: `body` is shell text after the #! line.
EngineLocation script(const vqx::test::TempDir& dir, const std::string& body) {
  // The name is fixed, so a second call with the same folder replaces the earlier script, and a
  // location returned before then runs the new one.
  const auto path = dir / "engine";
  vqx::test::write_file(path, "#!/bin/sh\n" + body, 0700);
  return {QString::fromStdString(path.string()), QString::fromStdString(dir.path().string()),
          QString::fromStdString((dir / "state").string())};
}

TEST(AgentRunner, RunsTheEngineWithTheStateOptionLastAndTheUsersHome) {
  StubEngine stub;
  ::setenv("HOME", "/nonexistent-home-of-the-test", 1);
  const auto result = AgentRunner(stub.location()).run({"ui-status"});
  EXPECT_TRUE(result.succeeded);
  EXPECT_EQ(stub.arguments("ui-status"),
            QStringList({"ui-status", "--state", QString::fromStdString((stub.folder() / "state").string())}));
  // HOME was set to another path above, so this value can only have come from the location handed
  // to the runner.
  EXPECT_EQ(stub.recorded("ui-status", "home"), (stub.folder() / "home").string());
}

TEST(AgentRunner, WritesTheInputAndClosesIt) {
  StubEngine stub;
  const QByteArray input("{\"schema\":\"x\"}\n");
  EXPECT_TRUE(AgentRunner(stub.location()).run({"configure", "--json-stdin"}, &input).succeeded);
  EXPECT_EQ(stub.recorded("configure", "in"), input.toStdString());
}

TEST(AgentRunner, SucceedsExactlyOnExitStatusZero) {
  vqx::test::TempDir dir;
  struct Case {
    std::string body;
    bool succeeded;
  };
  // In the last case the shell kills itself, so it ends by a signal and has no exit status of its
  // own; that must count as failure too.
  for (const auto& c : std::vector<Case>{{"exit 0", true}, {"exit 1", false}, {"exit 2", false},
                                         {"exit 255", false}, {"kill -9 $$", false}}) {
    EXPECT_EQ(AgentRunner(script(dir, c.body)).run({"status"}).succeeded, c.succeeded) << c.body;
  }
}

TEST(AgentRunner, TrimsBothStreamsAndKeepsEachApart) {
  vqx::test::TempDir dir;
  // The doubled backslashes leave the escapes for the shell's printf to expand. Only the ends are
  // trimmed: the space inside "out text" stays.
  const auto result =
      AgentRunner(script(dir, "printf '\\n  out text \\n\\n'; printf '\\t VQX Agent: failed\\n' >&2; exit 1"))
          .run({"check-service"});
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.output, "out text");
  EXPECT_EQ(result.error, "VQX Agent: failed");
}

TEST(AgentRunner, InvalidUtf8OnAStreamBecomesTheEmptyText) {
  vqx::test::TempDir dir;
  struct Case {
    const char* bytes;  // as printf escapes
    bool valid;
  };
  // In order: a valid two-byte letter, a byte UTF-8 never uses, a slash encoded in two bytes, the
  // surrogate U+D800, a three-byte sequence missing its last byte, and U+110000, one past the
  // highest code point.
  for (const auto& c : std::vector<Case>{{"ok \\303\\251", true},
                                         {"bad \\377", false},
                                         {"overlong \\300\\257", false},
                                         {"surrogate \\355\\240\\200", false},
                                         {"cut \\342\\202", false},
                                         {"above \\364\\220\\200\\200", false}}) {
    const auto result =
        AgentRunner(script(dir, std::string("printf '") + c.bytes + "'; printf 'fine' >&2")).run({"status"});
    // One bad sequence empties the whole text: even the readable "bad " before it is dropped.
    // Standard error is decoded separately and keeps its "fine".
    EXPECT_EQ(result.output.isEmpty(), !c.valid) << c.bytes;
    EXPECT_EQ(result.error, "fine");
  }
}

TEST(AgentRunner, AChildFloodingStandardErrorNeverBlocksAndIsCutToTheCap) {
  vqx::test::TempDir dir;
  // 1 MiB on standard error before anything on standard output.
  const auto result = AgentRunner(script(dir, "head -c 1048576 /dev/zero | tr '\\0' 'e' >&2; echo done"))
                          .run({"backup-all"});
  // The flood is far larger than a pipe holds, so a runner that read standard output to its end
  // first would wait for ever on a child stuck writing errors.
  EXPECT_TRUE(result.succeeded);
  EXPECT_EQ(result.output, "done");
  EXPECT_EQ(result.error.size(), static_cast<qsizetype>(kErrorCap));
}

TEST(AgentRunner, CutsStandardOutputToItsCapButReadsUiStatusUpTo256KiB) {
  vqx::test::TempDir dir;
  const auto engine = script(dir, "head -c 300000 /dev/zero | tr '\\0' 'o'");
  // The command name selects the cap: the same 300000 bytes are cut for "status" but refused for
  // "ui-status".
  EXPECT_EQ(AgentRunner(engine).run({"status"}).output.size(), static_cast<qsizetype>(kOutputCap));
  // 262144 is 256 * 1024, exactly the cap, and must still pass whole.
  const auto whole = AgentRunner(script(dir, "head -c 262144 /dev/zero | tr '\\0' 'o'")).run({"ui-status"});
  EXPECT_TRUE(whole.succeeded);
  EXPECT_EQ(whole.output.size(), static_cast<qsizetype>(kStatusOutputCap));
}

TEST(AgentRunner, AStatusLongerThanItsCapIsAnErrorNotACutDocument) {
  vqx::test::TempDir dir;
  // The first count is a single byte over the cap, which pins the boundary from above.
  for (const char* count : {"262145", "300000", "5000000"}) {
    const auto result =
        AgentRunner(script(dir, std::string("head -c ") + count + " /dev/zero | tr '\\0' 'o'")).run({"ui-status"});
    EXPECT_FALSE(result.succeeded) << count;
    EXPECT_TRUE(result.limit_exceeded) << count;
    EXPECT_EQ(result.output, "") << count;
    EXPECT_EQ(result.error, kStatusTooLarge) << count;
  }
}

// True once `pid` has ended (a zombie that no one reaps counts as ended).
bool ended(const std::string& pid) {
  // A process that is gone has no stat file, so the read gives empty text, which counts as ended.
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain one, so the last is searched
  // for; the state letter follows it after a space.
  const auto close = text.rfind(')');
  return text.empty() || close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

bool ends_soon(const std::string& pid) {
  // At most 400 waits of 50 ms, about 20 seconds; the last look afterwards catches an end during
  // the final wait.
  for (int i = 0; i < 400 && !ended(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return ended(pid);
}

TEST(AgentRunner, AnEngineThatNeverAnswersIsStoppedWithItsProcessGroupAtTheTimeLimit) {
  vqx::test::TempDir dir;
  // The engine and a process it started both wait for ever.
  AgentRunner runner(script(dir, "sleep 600 & echo $! > \"$(dirname \"$0\")/helper\"\n"
                                 "echo $$ > \"$(dirname \"$0\")/engine.pid\"\nprintf partial\nsleep 600\n"));
  // Long enough for the script to write both process id files, which are read after the run, and
  // far shorter than its sleep.
  runner.set_time_limit(std::chrono::milliseconds(500));
  const auto result = runner.run({"ui-status"});
  EXPECT_FALSE(result.succeeded);
  EXPECT_TRUE(result.limit_exceeded);
  // The script had already printed "partial"; output gathered before the time limit is discarded.
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.error, kEngineTimedOut);
  for (const char* name : {"engine.pid", "helper"}) {
    std::string pid = vqx::test::read_file(dir / name);
    // Without removing the newline the /proc path would not exist, and ended() would report a
    // living process as ended.
    pid.erase(pid.find_last_not_of('\n') + 1);
    EXPECT_TRUE(ends_soon(pid)) << name;
  }
}

TEST(AgentRunner, TheRunEndsWhenTheEngineExitsEvenWhileItsHelperHoldsTheOutputOpen) {
  vqx::test::TempDir dir;
  // The background sleep inherits both output streams, so neither reaches its end when the script
  // exits with 3.
  AgentRunner runner(script(dir, "sleep 600 & echo $! > \"$(dirname \"$0\")/helper\"\n"
                                 "echo answered; echo note >&2; exit 3\n"));
  // Far more than the script needs, far less than its helper lives: waiting
  // for the end of the output would reach it.
  runner.set_time_limit(std::chrono::seconds(30));
  const auto result = runner.run({"check-service"});
  // stoi stops at the newline, so this id needs no trimming. The helper is killed here because it
  // would otherwise sleep on for ten minutes.
  std::string helper = vqx::test::read_file(dir / "helper");
  ::kill(std::stoi(helper), SIGKILL);
  EXPECT_FALSE(result.limit_exceeded) << result.error.toStdString();
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.output, "answered");
  EXPECT_EQ(result.error, "note");
}

TEST(AgentRunner, CountsTheCapInUserPerceivedCharacters) {
  // "e" + combining acute accent is one character of two code points.
  QString text;
  for (int i = 0; i < 10; ++i) text += QStringLiteral("e\u0301");
  // Each character takes two UTF-16 units, so four characters are the first eight units of the
  // text.
  EXPECT_EQ(first_characters(text, 4), text.left(8));
  EXPECT_EQ(character_count(text), 10u);
  // A limit above the length returns the text unchanged.
  EXPECT_EQ(first_characters(text, 20), text);
}

TEST(AgentRunner, AnEngineThatIsMissingOrNotExecutableIsNotInstalled) {
  vqx::test::TempDir dir;
  vqx::test::write_file(dir / "plain", "#!/bin/sh\nexit 0\n", 0600);
  // A folder usually has its execute bits set, so a test of permission alone would take it for an
  // engine.
  std::filesystem::create_directories(dir / "folder");
  for (const auto* name : {"missing", "plain", "folder"}) {
    const EngineLocation location{QString::fromStdString((dir / name).string()), "/tmp", "/tmp/state"};
    const auto result = AgentRunner(location).run({"ui-status"});
    EXPECT_FALSE(result.succeeded) << name;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error, kEngineNotInstalled) << name;
  }
}

TEST(AgentRunner, AnEngineThatCannotStartSaysSo) {
  vqx::test::TempDir dir;
  // Executable, but no program the system can start.
  vqx::test::write_file(dir / "engine", std::string("\x7f" "ELF garbage", 12), 0700);
  const EngineLocation location{QString::fromStdString((dir / "engine").string()), "/tmp", "/tmp/state"};
  const auto result = AgentRunner(location).run({"ui-status"});
  EXPECT_FALSE(result.succeeded);
  // The file is present and executable, so it gets past the not-installed check and fails only
  // when started.
  EXPECT_EQ(result.error, kEngineCouldNotStart);
}

TEST(AgentRunner, InputToAnEngineThatExitsWithoutReadingIsNoFailureOfTheApplication) {
  vqx::test::TempDir dir;
  // 128 KiB is more than a Linux pipe holds by default, so the write cannot complete unless the
  // child reads; the broken pipe must not hide the child's own "refused".
  const QByteArray input(65536 * 2, 'x');
  const auto result = AgentRunner(script(dir, "echo refused >&2; exit 1")).run({"configure", "--json-stdin"}, &input);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.error, "refused");
}

TEST(AgentRunner, RunsTheRealEngine) {
  vqx::test::TempDir dir;
  const EngineLocation location{QString::fromStdString(vqx::test::built_program("src/agent/vqx-agent").string()),
                                QString::fromStdString((dir / "home").string()),
                                QString::fromStdString((dir / "state").string())};
  ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  const auto status = AgentRunner(location).run({"ui-status"});
  ASSERT_TRUE(status.succeeded) << status.error.toStdString();
  EXPECT_TRUE(status.output.startsWith("{\"agentVersion\":")) << status.output.toStdString();
  EXPECT_EQ(status.error, "");

  const auto failed = AgentRunner(location).run({"status"});
  EXPECT_FALSE(failed.succeeded);
  EXPECT_TRUE(failed.error.startsWith("VQX Agent: ")) << failed.error.toStdString();
}

}  // namespace
}  // namespace vqx::app

namespace vqx::app {
namespace {

// Sets an environment variable (or unsets it: null) for one scope.
class ScopedVariable {
 public:
  // The old value is copied into a string because setenv may invalidate the pointer getenv
  // returned.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // A variable that was unset before is unset again, not left as empty text.
  ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AgentRunner, UsesTheInstalledEngineAndTheEnginesOwnStateDirectory) {
  vqx::test::TempDir dir;
  ScopedVariable home("HOME", (dir / "home").c_str());
  const QString id = QString::fromUtf8(build::kAgentIdentifier.data(), build::kAgentIdentifier.size());
  const std::string state_home = (dir / "state-home").string();
  const QString moved = QString::fromStdString(state_home);
  struct Case {
    const char* state_home;  // null: unset
    QString expected;        // empty: the default under the user's home
  };
  // An unset, empty or relative XDG_STATE_HOME falls back to the default under the home; only the
  // absolute path is used, with the identifier appended.
  for (const auto& c : std::vector<Case>{{nullptr, {}}, {"", {}}, {"relative/state", {}},
                                         {state_home.c_str(), moved + "/" + id}}) {
    // Hides the outer string of the same name and restores the variable at the end of each pass,
    // so no case sees the one before.
    ScopedVariable state_home("XDG_STATE_HOME", c.state_home);
    const auto location = installed_engine_location();
    EXPECT_EQ(location.engine, "/usr/lib/vqx-agent/vqx-agent");
    // The default is built from the home the location itself reports, so the two must agree with
    // each other.
    const QString expected = c.expected.isEmpty() ? QDir(location.home).filePath(".local/state/" + id) : c.expected;
    EXPECT_EQ(location.state_directory.toStdString(), expected.toStdString()) << (c.state_home ? c.state_home : "unset");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "state-home"));  // named, not created
}

}  // namespace
}  // namespace vqx::app
