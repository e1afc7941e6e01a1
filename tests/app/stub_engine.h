// StubEngine: a small shell program standing in for vqx-agent in tests of
// the runner, the model and the window. For each command word it answers
// with the files "<command>.out", "<command>.err" and "<command>.status" of
// its folder (empty output and status 0 when absent), and records the
// arguments, HOME and (for commands that take input) standard input it was
// given as "<command>.args", "<command>.home" and "<command>.in"; every run
// appends its command word to "calls". A held command does not answer until
// it is released.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>

#include "app/agent_runner.h"
#include "support/temp_dir.h"

namespace vqx::app::test {

class StubEngine {
 public:
  StubEngine();

  EngineLocation location() const;
  std::filesystem::path program() const { return folder_ / "vqx-agent"; }

  void answer(const std::string& command, const std::string& output, int status = 0,
              const std::string& error = {}) const;
  void hold(const std::string& command) const;
  void release(const std::string& command) const;
  std::string recorded(const std::string& command, const std::string& what) const;
  QStringList arguments(const std::string& command) const;
  QStringList calls() const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  vqx::test::TempDir dir_;
  std::filesystem::path folder_;
};

// A ui-status document; `runtime` members replace the defaults of an
// enrolled, connected agent (JSON text such as "\"state\":\"attention\"").
std::string ui_status_document(const std::string& runtime_members = {}, const std::string& settings_members = {},
                               const std::string& policy_members = {});

}  // namespace vqx::app::test
