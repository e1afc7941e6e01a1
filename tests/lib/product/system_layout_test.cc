/*
 * Checks the words, paths and settings that depend on the platform or the build. Text and path
 * functions are tested with an explicit layout where the platform matters, so the macOS answers
 * can be checked on a Linux build too. The socket and origin tests change the process environment:
 * they expect their variable to be unset at the start and unset it again at the end.
 */
#include "product/system_layout.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "product/build_config.h"

namespace vqx {
namespace {

// Taken from the build configuration, so the expected paths follow whatever identifier this build
// has.
const std::string kId(build::kAgentIdentifier);

TEST(SystemLayout, PlatformWordsNameTheLinuxFacilitiesAndLeaveOtherBracesAlone) {
  // A capital letter inside the braces capitalises the replacement, for use at the start of a
  // sentence. Braces that name no known word stay as they are, including "{}" and an unclosed "{".
  const std::pair<std::string_view, std::string> cases[] = {
      {"protected by {secret-store}.", "protected by the VQX key store."},
      {"{Secret-store} rejected it", "The VQX key store rejected it"},
      {"An VQX {secret-item} identity", "An VQX key store identity"},
      {"(beta, {platform})", std::string("(beta, Debian ") + (kPackageArchitecture == "amd64" ? "x86-64" : "ARM64") + ")"},
      {"{package-checker} rejected the VQX update package", "dpkg rejected the VQX update package"},
      {"the expected {package-signer}", "the expected package signing key"},
      {"awaiting {installer}.", "awaiting dpkg."},
      {"No {session-user} is available", "No signed-in desktop user is available"},
      {"{id}.desktop", kId + ".desktop"},
      {"VQX-Agent-{}.deb {unknown} {", "VQX-Agent-{}.deb {unknown} {"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(platform_text(text, kLinuxLayout), expected) << text;
}

TEST(SystemLayout, TheMacosVariantKeepsTheOriginalWords) {
  EXPECT_EQ(platform_text("{Secret-store} rejected the VQX repository key", kMacosLayout),
            "macOS Keychain rejected the VQX repository key");
  EXPECT_EQ(platform_text("for {machines}", kMacosLayout), "for Apple Silicon Macs");
  EXPECT_EQ(platform_text("{package-checker} rejected", kMacosLayout), "macOS Gatekeeper rejected");
  // The package extension comes from the layout: .pkg here, .deb for Linux.
  EXPECT_EQ(package_file_name("1.2.3", kMacosLayout), "VQX-Agent-1.2.3.pkg");
}

TEST(SystemLayout, ThisBuildUsesTheLinuxPlaces) {
  // Compares addresses, so the two names must denote one object and not merely equal ones.
  EXPECT_EQ(&kSystemLayout, &kLinuxLayout);
  EXPECT_EQ(package_file_name("0.5.0-beta.2"), "VQX-Agent-0.5.0-beta.2.deb");
  EXPECT_EQ(layout_path(kSystemLayout.application_entry), "/usr/share/applications/" + kId + ".desktop");
  EXPECT_EQ(layout_path(kSystemLayout.installed_engine), "/usr/lib/vqx-agent/vqx-agent");
  // The path below holds only for a build that names no trust file of its own.
  if (build::kTrustFile.empty()) {
    EXPECT_EQ(installed_trust_file(), "/etc/vqx-agent/trust-v1.json");
  }
}

// Installed builds name no variable and always use the system's socket; a
// test build's variable counts only when it names an absolute path.
TEST(SystemLayout, TheUpdaterSocketIsTheSystemsUnlessATestBuildNamesAnother) {
  const std::filesystem::path system_socket = "/run/vqx-agent-updater.sock";
  EXPECT_EQ(updater_socket_path(), system_socket);
  // Skipping leaves the test here, but the check of the system socket above has already run.
  if (build::kUpdaterSocketVariable.empty()) GTEST_SKIP() << "this build names no updater socket variable";
  const std::string variable(build::kUpdaterSocketVariable);
  ::setenv(variable.c_str(), "/tmp/private/updater.sock", 1);
  // The variable was set after the first call, so this also shows that the path is looked up on
  // each call and not remembered.
  EXPECT_EQ(updater_socket_path(), "/tmp/private/updater.sock");
  for (const char* ignored : {"", "relative/updater.sock"}) {
    ::setenv(variable.c_str(), ignored, 1);
    EXPECT_EQ(updater_socket_path(), system_socket) << ignored;
  }
  ::unsetenv(variable.c_str());
}

// The same rule for the service origins: only a test build's variable moves
// them, and only when it holds two https origins.
TEST(SystemLayout, TheServiceOriginsAreTheDefaultsUnlessATestBuildNamesOthers) {
  // The setting serves only to name the failing case in the output. Both origins are compared, so
  // a bad value cannot replace just one of them.
  const auto expect_defaults = [](const char* setting) {
    const ServiceOrigins origins = service_origins();
    EXPECT_EQ(origins.api, build::kDefaultApiOrigin) << setting;
    EXPECT_EQ(origins.connect, build::kDefaultConnectOrigin) << setting;
  };
  expect_defaults("(unset)");
  if (build::kServiceOriginsVariable.empty()) GTEST_SKIP() << "this build names no service origins variable";
  const std::string variable(build::kServiceOriginsVariable);
  ::setenv(variable.c_str(), "https://127.0.0.1:4431 https://127.0.0.1:4432", 1);
  EXPECT_EQ(service_origins().api, "https://127.0.0.1:4431");
  EXPECT_EQ(service_origins().connect, "https://127.0.0.1:4432");
  // Each value misses the form of two https origins separated by one space: too few, too many, an
  // empty first or second part, or a plain http origin.
  for (const char* ignored : {"", "https://127.0.0.1:4431", "https://127.0.0.1:4431 ", "http://127.0.0.1:1 https://127.0.0.1:2",
                              "https://127.0.0.1:1 https://127.0.0.1:2 https://127.0.0.1:3", " https://127.0.0.1:2"}) {
    ::setenv(variable.c_str(), ignored, 1);
    expect_defaults(ignored);
  }
  ::unsetenv(variable.c_str());
}

TEST(SystemLayout, BrowseRootsAreTheHomesAndMountsCheckedByBytes) {
  EXPECT_TRUE(is_browse_root("/home"));
  EXPECT_TRUE(is_browse_root("/mnt"));
  // A root matches byte for byte, so even a trailing slash makes a different path.
  EXPECT_FALSE(is_browse_root("/home/"));
  EXPECT_TRUE(is_within_browse_roots("/media/usb/x"));
  // Sharing the leading characters "/media" is not enough; the root has to end where a path
  // component ends.
  EXPECT_FALSE(is_within_browse_roots("/mediax"));
  // The same path is inside or outside depending on the layout, which defaults to the one of this
  // build.
  EXPECT_TRUE(is_within_browse_roots("/Volumes/x", kMacosLayout));
  EXPECT_FALSE(is_within_browse_roots("/Volumes/x", kLinuxLayout));
}

}  // namespace
}  // namespace vqx
