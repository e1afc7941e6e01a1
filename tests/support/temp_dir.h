// TempDir: a fresh private directory for one test, removed with everything
// in it when the test ends.
#pragma once

#include <filesystem>
#include <string_view>

namespace vqx::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path` with the given mode (creating or replacing it).
void write_file(const std::filesystem::path& path, std::string_view content, unsigned mode = 0600);
std::string read_file(const std::filesystem::path& path);
unsigned file_mode(const std::filesystem::path& path);

}  // namespace vqx::test
