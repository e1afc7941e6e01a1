// Runs a piece of a test in a child process that cannot bypass file
// permissions: as root (the usual CI container) the child first becomes the
// "nobody" user, so a mode 000 file is really unreadable for it. The child
// reports back one text; gtest assertions do not cross the fork.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace vqx::test {

// The user the child becomes when the tests run as root.
inline constexpr unsigned kUnprivilegedId = 65534;

// Hands `root` and everything below it (links themselves, not their targets)
// to the unprivileged user when running as root; does nothing otherwise.
void give_to_unprivileged_user(const std::filesystem::path& root);

// Runs `work` in a forked child without privileges and returns its text, or
// "<child failed>" when the child could not drop them or did not exit normally.
std::string run_unprivileged(const std::function<std::string()>& work);

}  // namespace vqx::test
