// The tree checks' view of a source file: which files count as sources and
// their whole text.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vqx::test {

inline bool is_source(const std::filesystem::path& path) {
  const auto ext = path.extension();
  return ext == ".h" || ext == ".cc" || ext == ".cpp" || ext == ".in";
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace vqx::test
