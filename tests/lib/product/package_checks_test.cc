/*
 * Checks how the outcome of the signature tool and of the archive tool is judged. Most cases hand
 * made-up runs, with an exit status and output text, straight to the judging functions, so neither
 * tool nor a real package is needed. Only the last test takes the path that starts a program, and
 * it points that path at programs that do not exist.
 */
#include "product/package_checks.h"

#include <gtest/gtest.h>

namespace vqx {
namespace {

// The default key is the one in the passing output below; an empty key lifts the demand for a
// particular one.
PackageCheckSettings settings(std::string expected_key = "50D5125785F493BA") {
  PackageCheckSettings s = package_check_settings("/etc/vqx-agent/trust-v1.json");
  s.expected_key = std::move(expected_key);
  return s;
}

TEST(PackageChecks, ToolsAndPolicyFoldersFollowTheLayoutAndTheTrustPin) {
  // The policy and keyring folders are found beside the trust file: /tmp/x/trust-v1.json leads to
  // /tmp/x/debsig/. The tool paths do not move with it.
  const auto s = package_check_settings("/tmp/x/trust-v1.json");
  EXPECT_EQ(s.signature_tool, "/usr/bin/debsig-verify");
  EXPECT_EQ(s.archive_tool, "/usr/bin/dpkg-deb");
  EXPECT_EQ(s.policies, "/tmp/x/debsig/policies");
  EXPECT_EQ(s.keyrings, "/tmp/x/debsig/keyrings");
  EXPECT_EQ(s.package_name, "vqx-agent");
  EXPECT_EQ(s.architecture, std::string(kPackageArchitecture));
}

TEST(PackageChecks, TheSignatureMustVerifyUnderTheExpectedKeysPolicy) {
  // The key is recognised by the last part of the policy directory.
  const std::string ours = "debsig: Using policy directory: /etc/vqx-agent/debsig/policies/50D5125785F493BA\n"
                           "debsig: Verified package from 'VQX Agent releases' (VQX)\n";
  const std::string theirs = "debsig: Using policy directory: /etc/vqx-agent/debsig/policies/0123456789ABCDEF\n"
                             "debsig: Verified package from 'Someone else' (X)\n";
  // Names the right key but lacks the line that reports a verified package, so status 0 alone does
  // not suffice.
  const std::string unverified = "debsig: Using policy directory: /etc/vqx-agent/debsig/policies/50D5125785F493BA\n";
  EXPECT_TRUE(signature_run_accepted({0, ours, ""}, settings()));
  EXPECT_FALSE(signature_run_accepted({0, theirs, ""}, settings()));
  // A status other than 0 refuses the run, however good its text.
  EXPECT_FALSE(signature_run_accepted({13, ours, ""}, settings()));
  EXPECT_FALSE(signature_run_accepted({-1, ours, ""}, settings()));
  EXPECT_TRUE(signature_run_accepted({0, theirs, ""}, settings("")));
  EXPECT_FALSE(signature_run_accepted({10, "", ""}, settings("")));
  EXPECT_FALSE(signature_run_accepted({0, unverified, ""}, settings()));
  CapturedRun talkative{0, ours, ""};
  // Output marked as exceeded is refused even though the status and the text would pass.
  talkative.out_exceeded = true;
  EXPECT_FALSE(signature_run_accepted(talkative, settings()));
}

TEST(PackageChecks, TheArchiveMustBeOurPackageForThisArchitecture) {
  const std::string arch(kPackageArchitecture);
  // The two fields may come in either order, but both must be present and match as whole values:
  // "vqx-agent-extra" fails although it starts with the right name.
  const std::pair<CapturedRun, bool> cases[] = {
      {{0, "Package: vqx-agent\nArchitecture: " + arch + "\n", ""}, true},
      {{0, "Architecture: " + arch + "\nPackage: vqx-agent\n", ""}, true},
      {{0, "Package: vqx-agent-extra\nArchitecture: " + arch + "\n", ""}, false},
      {{0, "Package: vqx-agent\nArchitecture: s390x\n", ""}, false},
      {{0, "Package: vqx-agent\n", ""}, false},
      {{2, "Package: vqx-agent\nArchitecture: " + arch + "\n", ""}, false},
      {{0, "", ""}, false},
  };
  for (const auto& [run, accepted] : cases) EXPECT_EQ(archive_run_accepted(run, settings()), accepted) << run.out;
}

// Not being able to run a check is an error of its own, separate from a verdict that the package
// was refused.
TEST(PackageChecks, AToolThatCannotStartIsAnIoError) {
  auto s = settings();
  s.signature_tool = "/nonexistent/debsig-verify";
  s.archive_tool = "/nonexistent/dpkg-deb";
  EXPECT_EQ(package_signature_accepted("/tmp/p.deb", s).error().kind(), ErrorKind::Io);
  EXPECT_EQ(package_archive_accepted("/tmp/p.deb", s).error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace vqx
