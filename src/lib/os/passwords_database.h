// The entries of a passwords database: the system's (through the name
// service) or a file in its format.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vqx {

struct PasswordsEntry {
  std::string name;
  uid_t uid = 0;
  std::filesystem::path home;
};

// Every entry of the file; none when it cannot be opened.
std::vector<PasswordsEntry> passwords_entries_of_file(const std::filesystem::path& file);

// Every entry the system's name service lists.
std::vector<PasswordsEntry> passwords_entries_of_system();

}  // namespace vqx
