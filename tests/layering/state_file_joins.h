// The rule that only StateDirectory joins a state-directory file name to a
// path: the names are read from their one owner, and every other source file
// of the tree is searched for a join of one of them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vqx::test {

struct StateFileName {
  std::string constant;  // kStatusFileName
  std::string value;     // status.json
};

// The names declared in the owner's source ("constexpr std::string_view
// kXFileName = "x";" and "kXDirectoryName").
std::vector<StateFileName> state_file_names(const std::filesystem::path& owner_source);

// Every line of the sources under `source_root` (the `owners`, relative to
// it, aside) that joins one of `names` to a path: any use of its constant,
// "/ "value"" or ""/value"" (comments aside). One entry each:
// "agent/x.cc:12 joins status.json".
std::vector<std::string> state_file_joins(const std::filesystem::path& source_root,
                                          const std::vector<StateFileName>& names,
                                          const std::vector<std::filesystem::path>& owners);

}  // namespace vqx::test
