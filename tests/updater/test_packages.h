// Signed test packages of the agent for the updater's end-to-end tests: a
// throwaway signing key made for the test run, a signing policy and keyring
// that the packages install (as the product package does), and packages whose
// engine prints its version the way the real engine does.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vqx::updater::test {

struct SigningKey {
  std::filesystem::path gnupg_home;
  std::string key_id;  // 16 hexadecimal digits
};

// A new key in `dir` (never the user's own keyring).
SigningKey make_signing_key(const std::filesystem::path& dir, std::string_view name);

// What a package holds: the engine with the application's entry (as one
// package used to), the engine alone, or the application alone (its own
// package, which depends on the engine of exactly its version).
enum class PackagePart { Whole, Engine, Application };

// A package of release `version` ("0.4.13", "1.0.0-beta.3") signed by
// `signer`; an engine package's files carry `policy_key`'s policy and
// keyring. Built in `dir`.
std::filesystem::path build_package(const std::filesystem::path& dir, std::string_view version,
                                    const SigningKey& policy_key, const SigningKey& signer,
                                    PackagePart part = PackagePart::Whole);

// An empty package database under `root`.
void make_scratch_root(const std::filesystem::path& root);

// Runs a tool with the fixed tool environment; its exit status.
int run_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
             std::string* out = nullptr);

// The package's version as `dpkg-query` reports it for `root`.
std::string installed_package_version(const std::filesystem::path& root, std::string_view package = "vqx-agent");

}  // namespace vqx::updater::test
