/*
 * Makes signing keys and signed Debian packages with the real gpg, dpkg-deb and debsigs. A key is
 * made first; build_package then writes a file tree, packs it and signs the archive. The key named
 * by the packaged policy and the key that signs are separate arguments, so a package can be signed
 * by a key that its own policy doesn't name. Setup steps that later ones depend on go through
 * must, which throws on failure.
 */
#include "updater/test_packages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "os/captured_run.h"
#include "product/build_config.h"
#include "product/system_layout.h"
#include "product/updater_tools.h"
#include "support/temp_dir.h"
#include "updater/expected_versions.h"

namespace vqx::updater::test {
namespace {

// Stops at the first failed step, since the next would work on missing output. The -1 that
// run_with returns for a program without an exit status throws as well.
void must(int status, std::string_view what) {
  if (status != 0) throw std::runtime_error(std::string(what) + " failed with " + std::to_string(status));
}

std::vector<std::string> tool_environment(const std::filesystem::path& gnupg_home = {}) {
  std::vector<std::string> environment{std::string(platform::kToolSearchPath)};
  if (!gnupg_home.empty()) environment.push_back("GNUPGHOME=" + gnupg_home.string());
  return environment;
}

// A program that can't be run throws; one that ends with another status than 0 is recorded as a
// test failure and its status returned. Output is handed over before that check, so the caller
// also gets what a failing tool printed.
int run_with(const std::filesystem::path& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment, std::string* out) {
  auto run = run_captured(ToolInvocation{program, arguments, environment}, CaptureLimits{.out = 65536, .err = 65536});
  if (run.has_error()) throw std::runtime_error("cannot run " + program.string());
  if (out != nullptr) *out = run->out;
  if (run->exit_status != 0) ADD_FAILURE() << program << ": " << run->err;
  return run->exit_status.value_or(-1);
}

// The key ID stands in the origin, the selection and the verification rule, and all three must
// agree. The File name is looked up in the keyring folder of that ID, so it has to match the name
// that write_engine_files uses.
std::string policy_for(const SigningKey& key) {
  return "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE Policy SYSTEM \"https://www.debian.org/debsig/1.0/policy.dtd\">\n"
         "<Policy xmlns=\"https://www.debian.org/debsig/1.0/\">\n"
         "  <Origin Name=\"VQX\" id=\"" + key.key_id + "\" Description=\"VQX Agent packages\"/>\n"
         "  <Selection><Required Type=\"origin\" File=\"vqx-agent.gpg\" id=\"" + key.key_id + "\"/></Selection>\n"
         "  <Verification MinOptional=\"0\">"
         "<Required Type=\"origin\" File=\"vqx-agent.gpg\" id=\"" + key.key_id + "\"/></Verification>\n"
         "</Policy>\n";
}

void write_engine_files(const std::filesystem::path& tree, std::string_view version, const SigningKey& policy_key) {
  // relative_path drops the leading slash; joining an absolute path would discard the tree and
  // point at the real system.
  const auto engine = tree / layout_path(kSystemLayout.installed_engine).relative_path();
  const auto beside_pin = tree / layout_path(kSystemLayout.trust_file).parent_path().relative_path();
  const auto policy = beside_pin / kSystemLayout.signature_policies / policy_key.key_id / "vqx-agent.pol";
  const auto keyring = beside_pin / kSystemLayout.signature_keyrings / policy_key.key_id / "vqx-agent.gpg";
  for (const auto& path : {engine, policy, keyring}) std::filesystem::create_directories(path.parent_path());
  // The engine is a shell script, hence the executable mode; for 0.4.13 its output begins "VQX
  // Agent 0.4.13".
  vqx::test::write_file(engine,
                        "#!/bin/sh\necho \"VQX Agent " + std::string(version) +
                            platform_text(" (beta, {platform})") + "\"\n",
                        0755);
  vqx::test::write_file(policy, policy_for(policy_key), 0644);
  std::string exported;
  // Runs in the policy key's own home, where its public half is. Without armor the export is
  // binary, and those bytes become the keyring file unchanged.
  must(run_with("/usr/bin/gpg", {"--batch", "--export", policy_key.key_id}, tool_environment(policy_key.gnupg_home),
                &exported),
       "gpg export");
  vqx::test::write_file(keyring, exported, 0644);
}

// Writes the release version as given, not the form used in the package's control file.
void write_application_entry(const std::filesystem::path& tree, std::string_view version) {
  const auto entry = tree / layout_path(kSystemLayout.application_entry).relative_path();
  std::filesystem::create_directories(entry.parent_path());
  vqx::test::write_file(entry,
                        "[Desktop Entry]\nType=Application\nName=VQX Agent\nExec=/usr/bin/vqx-agent-app\n"
                        "X-VQX-Identifier=" + std::string(build::kAgentIdentifier) + "\nX-VQX-Version=" +
                            std::string(version) + "\n",
                        0644);
}

}  // namespace

// Passes no key home, so it doesn't suit signing. An unsuccessful exit already fails the running
// test, even if the caller ignores the result.
int run_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments, std::string* out) {
  return run_with(program, arguments, tool_environment(), out);
}

SigningKey make_signing_key(const std::filesystem::path& dir, std::string_view name) {
  SigningKey key{dir / ("gnupg-" + std::string(name)), {}};
  std::filesystem::create_directories(key.gnupg_home);
  // gpg complains about a home folder that others can access.
  std::filesystem::permissions(key.gnupg_home, std::filesystem::perms::owner_all);
  const auto environment = tool_environment(key.gnupg_home);
  // Batch mode and loopback pinentry take the passphrase from the command line, so nothing waits
  // for a prompt. The key can sign and never expires.
  must(run_with("/usr/bin/gpg",
                {"--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
                 "VQX Test " + std::string(name) + " <release@example.invalid>", "ed25519", "sign", "never"},
                environment, nullptr),
       "gpg key generation");
  std::string listing;
  must(run_with("/usr/bin/gpg", {"--batch", "--list-keys", "--with-colons"}, environment, &listing), "gpg list");
  // The "pub" record's fifth field is the long key id.
  std::string_view record = std::string_view(listing).substr(listing.find("pub:"));
  // Each round cuts through the next colon: "pub:u:255:22:ID:" becomes "ID:" after four. The first
  // record is the right one because the home was made for this key; a listing without a "pub:"
  // record throws at substr.
  for (int field = 0; field < 4; ++field) record.remove_prefix(record.find(':') + 1);
  key.key_id = std::string(record.substr(0, record.find(':')));
  return key;
}

void make_scratch_root(const std::filesystem::path& root) {
  for (std::string_view sub : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"}) {
    std::filesystem::create_directories(root / sub);
  }
  // An empty status file means that no package is installed.
  vqx::test::write_file(root / "var/lib/dpkg/status", "", 0644);
}

std::filesystem::path build_package(const std::filesystem::path& dir, std::string_view version,
                                    const SigningKey& policy_key, const SigningKey& signer, PackagePart part) {
  const auto expected = expected_versions(version);
  // The control file and the dependency use the converted version; a version that can't be
  // converted is used as it stands. File names and installed contents keep the original spelling.
  const std::string package_version = expected ? expected->receipt_version : std::string(version);
  const bool application = part == PackagePart::Application;
  const std::string part_name = part == PackagePart::Whole ? "" : application ? "-app" : "-engine";
  // The name holds version, part and signer but not the policy key, so in one folder a second
  // build differing only in policy key replaces the first.
  const auto tree = dir / ("tree-" + std::string(version) + part_name + "-" + signer.key_id);
  // Files left by an earlier build would otherwise be packed too.
  std::filesystem::remove_all(tree);
  std::filesystem::create_directories(tree / "DEBIAN");
  vqx::test::write_file(tree / "DEBIAN/control",
                        "Package: " + std::string(application ? "vqx-agent-app" : "vqx-agent") +
                            "\nVersion: " + package_version + "\nArchitecture: " +
                            std::string(kPackageArchitecture) +
                            (application ? "\nDepends: vqx-agent (= " + package_version + ")" : std::string()) +
                            "\nMaintainer: VQX <release@example.invalid>\nDescription: VQX Agent test package\n",
                        0644);
  // Whole passes both tests and gets both sets of files; for Application alone policy_key goes
  // unused.
  if (part != PackagePart::Application) write_engine_files(tree, version, policy_key);
  if (part != PackagePart::Engine) write_application_entry(tree, version);

  // An engine package becomes VQX-Agent-0.4.13-engine-ID.deb, an application package
  // VQX-Agent-App-0.4.13-app-ID.deb.
  const auto package = dir / ("VQX-Agent" + std::string(application ? "-App-" : "-") + std::string(version) +
                              part_name + "-" + signer.key_id + ".deb");
  // Records root as the owner of the packed files, whichever user runs the tests.
  must(run_tool("/usr/bin/dpkg-deb", {"--root-owner-group", "--build", tree.string(), package.string()}),
       "dpkg-deb --build");
  // Signing comes last because the signature covers the finished archive and is added to it. It
  // runs in the signer's home, which holds the secret key.
  must(run_with("/usr/bin/debsigs", {"--sign=origin", "-k", signer.key_id, package.string()},
                tool_environment(signer.gnupg_home), nullptr),
       "debsigs");
  return package;
}

// The status is not returned: a failed query shows as a test failure, and the result is whatever
// was printed. dpkg-query itself fills in ${Version}.
std::string installed_package_version(const std::filesystem::path& root, std::string_view package) {
  std::string out;
  run_tool("/usr/bin/dpkg-query", {"--root=" + root.string(), "--showformat=${Version}", "--show", std::string(package)},
           &out);
  return out;
}

}  // namespace vqx::updater::test
