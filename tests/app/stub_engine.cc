/*
 * Tests talk to a shell script through files in one temporary folder: they write answers and hold
 * markers, the script writes its records, and the readers turn those back into strings and lists.
 * No answer is kept in memory, so one stays in force for later runs until it is overwritten. A
 * separate builder assembles the JSON status text that tests can hand in as an answer.
 */
#include "stub_engine.h"

#include <QFile>
#include <fstream>
#include <sstream>

namespace vqx::app::test {
namespace {

// The order matters: the call, arguments and input are recorded before the hold loop, so a test
// can see that a held command has started. Answer files are read after the loop, so they may still
// change while it is held. Records named after the command keep only the latest run; "calls"
// grows.
constexpr char kScript[] = R"sh(#!/bin/sh
dir="$(dirname "$0")"
cmd="$1"
echo "$cmd" >> "$dir/calls"
printf '%s\n' "$@" > "$dir/$cmd.args"
printf '%s' "$HOME" > "$dir/$cmd.home"
case "$*" in
  *--invitation-stdin*|*--json-stdin*) cat > "$dir/$cmd.in" ;;
esac
while [ -f "$dir/$cmd.hold" ]; do sleep 0.02; done
[ -f "$dir/$cmd.out" ] && cat "$dir/$cmd.out"
[ -f "$dir/$cmd.err" ] && cat "$dir/$cmd.err" >&2
[ -f "$dir/$cmd.status" ] && exit "$(cat "$dir/$cmd.status")"
exit 0
)sh";

}  // namespace

// The script finds its files through its own path, so it has to be written into the same folder,
// with mode 0700 so that it can be executed.
StubEngine::StubEngine() : folder_(dir_.path()) {
  vqx::test::write_file(program(), kScript, 0700);
  std::filesystem::create_directories(folder_ / "home");
}

EngineLocation StubEngine::location() const {
  return {QString::fromStdString(program().string()), QString::fromStdString((folder_ / "home").string()),
          QString::fromStdString((folder_ / "state").string())};
}

// All three files are rewritten each time, so leaving out `error` or `status` also clears what an
// earlier answer set.
void StubEngine::answer(const std::string& command, const std::string& output, int status,
                        const std::string& error) const {
  vqx::test::write_file(folder_ / (command + ".out"), output);
  vqx::test::write_file(folder_ / (command + ".err"), error);
  vqx::test::write_file(folder_ / (command + ".status"), std::to_string(status));
}

void StubEngine::hold(const std::string& command) const { vqx::test::write_file(folder_ / (command + ".hold"), ""); }

// The script polls for this file every 0.02 seconds, so a held run goes on shortly after the
// removal, not at once.
void StubEngine::release(const std::string& command) const { std::filesystem::remove(folder_ / (command + ".hold")); }

std::string StubEngine::recorded(const std::string& command, const std::string& what) const {
  const auto path = folder_ / (command + "." + what);
  if (!std::filesystem::exists(path)) return "<none>";
  return vqx::test::read_file(path);
}

QStringList StubEngine::arguments(const std::string& command) const {
  QStringList lines = QString::fromStdString(recorded(command, "args")).split(u'\n');
  // Each argument ends in a newline, so the split leaves one empty piece at the end. Only that one
  // is dropped; a genuinely empty last argument survives.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QStringList StubEngine::calls() const {
  const auto path = folder_ / "calls";
  if (!std::filesystem::exists(path)) return {};
  QStringList lines = QString::fromStdString(vqx::test::read_file(path)).split(u'\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// The extras are bare members without braces or a leading comma. Replacing "backupProgress"
// replaces the whole nested object, not single counters.
std::string ui_status_document(const std::string& runtime_members, const std::string& settings_members,
                               const std::string& policy_members) {
  auto join = [](std::string base, const std::string& extra) {
    // Later duplicate members win in Qt's parser, so extras override the defaults.
    return extra.empty() ? base : base + "," + extra;
  };
  const std::string settings = join(
      R"("schema":"vqx.agent-settings.v1","enabled":true,"intervalMinutes":240,"sources":["/data/docs"],)"
      R"("exclusions":[".DS_Store",".Trashes"])",
      settings_members);
  const std::string policy = join(
      R"("schema":"vqx.agent-transfer-policy.v1","paused":false,"bandwidthLimitKibPerSecond":0,)"
      R"("currentNetworkMetered":false,"allowMeteredNetwork":false,"preferredTargetDeviceId":null,"retryAttempts":3)",
      policy_members);
  const std::string runtime = join(
      R"("schema":"vqx.agent-runtime-status.v1","state":"connected","message":"Automatic protection is enabled )"
      R"(and the authorized target is online.","enrolled":true,"installed":true,"repositoryReady":true,)"
      R"("serviceReachable":true,"authorizedTargets":1,"serviceVersion":"2.3.0","latestAgentVersion":"0.4.12-beta.1",)"
      R"("agentUpdateAvailable":false,"compatibility":"compatible","active":false,"backupProgress":{"bytesScanned":0,)"
      R"("bytesUploaded":0,"filesScanned":0,"lastProgressAt":null,"objectsPrepared":0,"objectsReused":0,)"
      R"("objectsUploaded":0,"phase":"idle","resumedPreparation":false,"sourceCount":0,"sourceIndex":0,)"
      R"("totalBytes":0,"totalFiles":0,"totalObjects":0},"lastContactAt":"2026-12-14T10:00:00Z",)"
      R"("lastBackupAttemptAt":null,"lastBackupAt":null,"recoveryReady":false,"lastError":null)",
      runtime_members);
  return R"({"agentVersion":"0.4.12-beta.1","runtime":{)" + runtime + R"(},"schema":"vqx.agent-ui-status.v1",)" +
         R"("settings":{)" + settings + R"(},"transferPolicy":{)" + policy + "}}\n";
}

}  // namespace vqx::app::test
