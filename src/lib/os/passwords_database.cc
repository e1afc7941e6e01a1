/*
 * Collects passwd entries with the reentrant calls, one loop per source; the list ends at the
 * first call that yields no entry.
 */
#include "os/passwords_database.h"

#include <pwd.h>
#include <stdio.h>

#include <array>

namespace vqx {

std::vector<PasswordsEntry> passwords_entries_of_file(const std::filesystem::path& file) {
  std::vector<PasswordsEntry> entries;
  FILE* stream = ::fopen(file.c_str(), "re");
  if (stream == nullptr) return entries;
  std::array<char, 16384> buffer{};
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (::fgetpwent_r(stream, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    // The fields of `found` point into `buffer`, which the next turn overwrites, so name and home
    // are copied here; a null home becomes an empty path.
    entries.push_back({found->pw_name, found->pw_uid, found->pw_dir != nullptr ? found->pw_dir : ""});
  }
  ::fclose(stream);
  return entries;
}

std::vector<PasswordsEntry> passwords_entries_of_system() {
  std::vector<PasswordsEntry> entries;
  std::array<char, 16384> buffer{};
  struct passwd entry {};
  struct passwd* found = nullptr;
  ::setpwent();
  while (::getpwent_r(&entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    entries.push_back({found->pw_name, found->pw_uid, found->pw_dir != nullptr ? found->pw_dir : ""});
  }
  ::endpwent();
  return entries;
}

}  // namespace vqx
