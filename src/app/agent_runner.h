// AgentRunner: starts the engine for one command, feeds it its input, drains
// both of its output streams and answers with a CommandResult. It blocks the
// calling thread until the engine has exited, so it runs on a worker thread.
//
// Every run has a time limit. The engine starts in a process group of its
// own, and a run that reaches its limit ends with the whole group killed, so
// an engine that never answers holds neither a process nor a thread for
// ever. The run ends when the engine exits, even while a process it left
// behind still holds its output open.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <optional>

#include "app/command_result.h"
#include "os/process_runner.h"

namespace vqx::app {

inline constexpr std::size_t kOutputCap = 8192;
// ui-status grows with the configured folders and exclusions (settings and a
// managed policy allow well over 100 KiB), and a cut document cannot be
// decoded, so it alone may answer up to 256 KiB; a longer one is an error.
inline constexpr std::size_t kStatusOutputCap = 262144;
inline constexpr std::size_t kErrorCap = 2048;

inline constexpr char kEngineNotInstalled[] = "The VQX Agent background engine is not installed.";
inline constexpr char kEngineCouldNotStart[] = "VQX Agent could not start.";
inline constexpr char kEngineTimedOut[] = "VQX Agent did not answer in time and was stopped.";
inline constexpr char kStatusTooLarge[] = "VQX Agent returned a local status too large to read.";

struct EngineLocation {
  QString engine;           // the engine executable
  QString home;             // the user's home, given to the engine as HOME
  QString state_directory;  // appended to every command as "--state"
};

// How long a run of `command` (its first word) may take: a minute for local
// reads and writes, a quarter of an hour for commands that talk to the
// service or install an update, and a day for a whole backup.
std::chrono::milliseconds engine_time_limit(const QString& command);

class AgentRunner {
 public:
  // The engine runs through `processes`: the system's own unless a test gives another.
  explicit AgentRunner(EngineLocation location, ProcessRunner& processes = system_processes())
      : location_(std::move(location)), processes_(&processes) {}

  // `input`, when given, is written to the engine's standard input, which is
  // otherwise inherited; the caller keeps (and wipes) the buffer.
  CommandResult run(const QStringList& arguments, const QByteArray* input = nullptr) const;

  const EngineLocation& location() const { return location_; }
  // One time limit for every command instead of engine_time_limit().
  void set_time_limit(std::chrono::milliseconds limit) { time_limit_ = limit; }

 private:
  EngineLocation location_;
  ProcessRunner* processes_;
  std::optional<std::chrono::milliseconds> time_limit_;
};

// The engine's place for this user: the installed engine, the home from the
// passwords database and the state directory the engine itself defaults to.
EngineLocation installed_engine_location();

}  // namespace vqx::app
