// A test fixture for end-to-end tests of the real vqx-agent: one running
// vqx-testservice with one simulated target for the whole suite, and a fresh
// agent enrolled into its repository for every test, with its state, home
// and secret store in the test's own temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "support/testservice_process.h"

namespace vqx::test {

class EnrolledAgentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_dir_ = new TempDir();
    service_ = new TestServiceProcess(service_in(service_dir()));
    ::setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);  // for this process's admin requests
    target_ = run_service_command("add-target", service_dir());
  }
  static void TearDownTestSuite() {
    delete service_;
    delete suite_dir_;
    service_ = nullptr;
    suite_dir_ = nullptr;
  }

  void SetUp() override {
    const auto enrolled = agent({"enroll", "--invitation-stdin", "--api", service_->api_origin(), "--connect",
                                 service_->connect_origin(), "--trust", trust(), "--state", state_.string()},
                                run_service_command("invite", service_dir()));
    ASSERT_EQ(enrolled.exit_status, 0) << enrolled.err;
  }
  void TearDown() override { set_service_faults(*service_, {}); }

  static std::filesystem::path service_dir() { return suite_dir_->path() / "service"; }
  static std::string trust() { return service_->trust_file().string(); }

  std::map<std::string, std::string> environment() const {
    return {{"SSL_CERT_FILE", service_->ca_file().string()},
            {"HOME", (dir_ / "home").string()},
            {"XDG_DATA_HOME", (dir_ / "xdg").string()}};
  }

  ProgramResult agent(std::vector<std::string> arguments, std::string input = {}) const {
    return run_program({built_program("src/agent/vqx-agent"), std::move(arguments), std::move(input), environment()});
  }

  static inline TempDir* suite_dir_ = nullptr;
  static inline TestServiceProcess* service_ = nullptr;
  static inline std::string target_;  // the simulated target's device id
  TempDir scratch_;
  std::filesystem::path dir_ = scratch_.path();
  std::filesystem::path state_ = dir_ / "state";
};

}  // namespace vqx::test
