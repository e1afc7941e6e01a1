/*
 * Gives tests a scratch folder that lives as long as its TempDir, plus helpers to write, read and
 * check the mode of files.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vqx::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or relative TMPDIR falls back to /tmp. The X characters are overwritten in place by
  // mkdtemp, so pattern ends up as the real path.
  std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/vqx-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable before removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Each folder is opened up before the iterator steps into it. Symlinks are skipped because
    // chmod would follow them and change a folder outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view content, unsigned mode) {
  // Removing first means that a read-only file or a symlink at this path is replaced, not written
  // through.
  std::filesystem::remove(path);
  {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("write failed: " + path.string());
  }
  ::chmod(path.c_str(), mode);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  // A symlink's own mode is reported, not its target's, and a missing path gives 0.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace vqx::test
