// AgentRunner: starts the engine for one command, feeds it its input, drains
// both of its output streams and answers with a CommandResult. It blocks the
// calling thread until the engine has exited, so it runs on a worker thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>

#include "app/command_result.h"

namespace vqx::app {

inline constexpr std::size_t kOutputCap = 8192;
// ui-status grows with the configured folders and exclusions (settings and a
// managed policy allow well over 100 KiB), and a cut document cannot be
// decoded, so it alone may answer up to 256 KiB.
inline constexpr std::size_t kStatusOutputCap = 262144;
inline constexpr std::size_t kErrorCap = 2048;

inline constexpr char kEngineNotInstalled[] = "The VQX Agent background engine is not installed.";
inline constexpr char kEngineCouldNotStart[] = "VQX Agent could not start.";

struct EngineLocation {
  QString engine;           // the engine executable
  QString home;             // the user's home, given to the engine as HOME
  QString state_directory;  // appended to every command as "--state"
};

class AgentRunner {
 public:
  explicit AgentRunner(EngineLocation location) : location_(std::move(location)) {}

  // `input`, when given, is written to the engine's standard input, which is
  // otherwise inherited; the caller keeps (and wipes) the buffer.
  CommandResult run(const QStringList& arguments, const QByteArray* input = nullptr) const;

  const EngineLocation& location() const { return location_; }

 private:
  EngineLocation location_;
};

// The engine's place for this user: the installed engine, the home from the
// passwords database and the engine's default state directory below it.
EngineLocation installed_engine_location();

}  // namespace vqx::app
