/*
 * Runs one engine command from start to end on the calling thread. The arguments, a HOME for the
 * child and a deadline go into one supervised invocation, whose two output streams are collected
 * under size caps. The outcome becomes a CommandResult, with fixed texts for runs that gave no
 * usable answer.
 */
#include "app/agent_runner.h"

#include <QFile>
#include <string>
#include <vector>

#include "app/output_text.h"
#include "os/file_layer.h"
#include "os/process_runner.h"
#include "os/user_home.h"
#include "product/system_layout.h"
#include "product/user_state_directory.h"

namespace vqx::app {
namespace {

using std::chrono::milliseconds;

// This application's environment with HOME set to the user's home.
std::vector<std::string> child_environment(const QString& home) {
  std::vector<std::string> entries;
  // An inherited HOME is dropped before the user's own is added, so that the child finds one HOME
  // and not two competing ones.
  for (auto& entry : inherited_environment()) {
    if (entry.starts_with("HOME=")) continue;
    entries.push_back(std::move(entry));
  }
  entries.push_back("HOME=" + std::string(QFile::encodeName(home).constData()));
  return entries;
}

CommandResult failure(const char* text, bool limit_exceeded = false) {
  return {QString(), QString::fromUtf8(text), false, limit_exceeded};
}

QString path_text(const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); }

}  // namespace

std::chrono::milliseconds engine_time_limit(const QString& command) {
  using namespace std::chrono_literals;
  if (command == QStringLiteral("backup-all")) return 24h;
  // A command not named here gets 15 minutes, so a new local command has to join this list to get
  // the one-minute limit.
  const bool local = command == QStringLiteral("ui-status") || command == QStringLiteral("configure") ||
                     command == QStringLiteral("configure-transfer");
  return local ? milliseconds(1min) : milliseconds(15min);
}

CommandResult AgentRunner::run(const QStringList& arguments, const QByteArray* input) const {
  const std::filesystem::path engine(QFile::encodeName(location_.engine).toStdString());
  if (!names_executable_file(engine)) return failure(kEngineNotInstalled);

  std::vector<std::string> argv;
  for (const auto& argument : arguments) argv.push_back(argument.toStdString());
  argv.push_back("--state");
  argv.push_back(QFile::encodeName(location_.state_directory).toStdString());

  // value(0) gives an empty string for an empty list, where indexing would be out of bounds.
  const QString command = arguments.value(0);
  const bool status_document = command == QStringLiteral("ui-status");
  OutputText output(status_document ? kStatusOutputCap : kOutputCap);
  OutputText error(kErrorCap);
  // The input view and both sinks refer to buffers outside this object, which is sound because
  // supervise() returns before they go out of scope. A null `input` becomes nullopt, while an
  // empty buffer is still passed as input. The deadline uses the steady clock, so setting the
  // system time does not move it.
  SupervisedInvocation run{
      .tool = {engine, std::move(argv), child_environment(location_.home)},
      .input = input != nullptr ? std::optional<std::string_view>(std::string_view(
                                      input->constData(), static_cast<std::size_t>(input->size())))
                                : std::nullopt,
      .deadline = std::chrono::steady_clock::now() + time_limit_.value_or(engine_time_limit(command)),
      .out_sink = [&output](std::string_view bytes) { output.append(bytes.data(), bytes.size()); },
      .err_sink = [&error](std::string_view bytes) { error.append(bytes.data(), bytes.size()); },
  };
  // The start failure is tested first because `end` holds no value then. A timed-out run drops the
  // output collected so far.
  const auto end = processes_->supervise(run);
  if (end.has_error()) return failure(kEngineCouldNotStart);
  if (end->timed_out) return failure(kEngineTimedOut, true);
  // A cut status document cannot be decoded: say why instead of failing silently.
  if (status_document && output.exceeded_cap()) return failure(kStatusTooLarge, true);
  // A non-zero exit keeps both texts, so the caller can still show what the engine reported.
  return {output.finish(), error.finish(), end->exit_status == 0, false};
}

EngineLocation installed_engine_location() {
  // No passwords-database entry and no HOME: the engine, started with the
  // root as its home, fails to locate the profile itself, and says so.
  const auto home = user_home_directory();
  // Without a default state directory the field stays empty, and run() then passes an empty value
  // after "--state".
  const auto state = default_state_directory();
  const auto text = [](std::string_view view) { return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())); };
  return {text(kSystemLayout.installed_engine), home ? path_text(*home) : QStringLiteral("/"),
          state.has_value() ? path_text(state.value()) : QString()};
}

}  // namespace vqx::app
