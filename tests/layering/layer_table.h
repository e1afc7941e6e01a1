// The module layering as written in src/layers.txt, and the check of a source
// tree against it: every #include "module/..." line and every vqx_module link
// of a module or program must name a module its row allows.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vqx::test {

struct LayerTable {
  std::vector<std::string> order;                       // rows, lowest first
  std::map<std::string, std::set<std::string>> allows;  // row -> modules it may use
};

// The table, or nullopt when a row is malformed or names a row that is not above it.
std::optional<LayerTable> parse_layer_table(const std::string& text);

// Every arrow of the tree under `source_root` (src/) that the table does not
// allow, one line each ("platform/x.cc includes snapshot/y.h"), and every
// module or program folder without a row.
std::vector<std::string> layering_violations(const std::filesystem::path& source_root, const LayerTable& table);

}  // namespace vqx::test
