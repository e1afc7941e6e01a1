/*
 * Reads the layer table from text and walks a source tree to report each include or link that a
 * unit's row does not allow. layering_violations lists the units, looks up the row of each one and
 * hands it to check_unit, which scans CMakeLists.txt files for linked targets and source files for
 * quoted includes. Both scans reduce a reference to a module name and put it to the same test.
 * Findings gather as text lines in one vector, which is sorted before it is returned.
 */
#include "layering/layer_table.h"

#include <algorithm>
#include <sstream>
#include <string_view>

#include "layering/source_text.h"

namespace vqx::test {
namespace {

// Any unit may include this header, whether or not its row allows product.
constexpr std::string_view kBuildSettingsHeader = "product/build_config.h";
constexpr std::string_view kIncludeOpen = "#include \"";
constexpr std::string_view kModuleTargetPrefix = "vqx_";

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// The quoted include paths of a source file.
std::vector<std::string> quoted_includes(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::string row = trimmed(line);
    // The view points into row, so the trimmed string has to stay in a named variable for as long
    // as the view is used.
    const std::string_view view = row;
    if (!view.starts_with(kIncludeOpen)) continue;
    const auto rest = view.substr(kIncludeOpen.size());
    const auto end = rest.find('"');
    if (end != std::string_view::npos) out.emplace_back(rest.substr(0, end));
  }
  return out;
}

// The vqx_<name> words inside target_link_libraries(...) calls.
std::vector<std::string> linked_targets(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = text.find("target_link_libraries(", at)) != std::string::npos) {
    const auto end = text.find(')', at);
    // 22 is the length of "target_link_libraries(". Without a closing parenthesis the words run to
    // the end of the text, and the next search starts at npos, finds nothing and ends the loop.
    std::istringstream words(text.substr(at + 22, end - at - 22));
    for (std::string word; words >> word;) {
      // From "vqx_platform PUBLIC vqx_snapshot" this keeps platform and snapshot; PUBLIC lacks the
      // prefix.
      if (word.starts_with(kModuleTargetPrefix)) out.push_back(word.substr(kModuleTargetPrefix.size()));
    }
    at = end;
  }
  return out;
}

// Library modules live in src/lib/<name>; programs in src/<name>.
std::vector<std::pair<std::string, std::filesystem::path>> units(const std::filesystem::path& source_root) {
  std::vector<std::pair<std::string, std::filesystem::path>> out;
  for (const auto& entry : std::filesystem::directory_iterator(source_root)) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    if (name != "lib") {
      out.emplace_back(name, entry.path());
      continue;
    }
    for (const auto& module : std::filesystem::directory_iterator(entry.path())) {
      if (module.is_directory()) out.emplace_back(module.path().filename().string(), module.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

void check_unit(const std::string& unit, const std::filesystem::path& dir, const std::set<std::string>& allowed,
                const LayerTable& table, std::vector<std::string>& out) {
  // A program reaches its own files as "<program>/...", from the one include root src/.
  const auto permitted = [&](const std::string& module) {
    // A module without a row passes here; if it is a folder of the tree, layering_violations
    // reports it once under its own name.
    return module == unit || allowed.contains(module) || !table.allows.contains(module);
  };
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    // Paths start at the unit's parent folder, so a file of lib/platform is listed as
    // "platform/file.cc", without "lib/".
    const auto relative = std::filesystem::relative(entry.path(), dir.parent_path()).generic_string();
    if (entry.path().filename() == "CMakeLists.txt") {
      for (const auto& module : linked_targets(read_text(entry.path()))) {
        if (!permitted(module)) out.push_back(relative + " links vqx_" + module);
      }
      continue;
    }
    if (!is_source(entry.path())) continue;
    for (const auto& include : quoted_includes(read_text(entry.path()))) {
      const auto slash = include.find('/');
      // An include without a slash names no module, so there is nothing to look up.
      if (slash == std::string::npos || include == kBuildSettingsHeader) continue;
      if (!permitted(include.substr(0, slash))) out.push_back(relative + " includes " + include);
    }
  }
}

}  // namespace

std::optional<LayerTable> parse_layer_table(const std::string& text) {
  LayerTable table;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::string row = trimmed(line);
    if (row.empty() || row.front() == '#') continue;
    const auto colon = row.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string name = trimmed(std::string_view(row).substr(0, colon));
    if (name.empty() || table.allows.contains(name)) return std::nullopt;
    std::set<std::string> allowed;
    std::istringstream words(row.substr(colon + 1));
    for (std::string word; words >> word;) {
      // Only a row above may be named: the table itself can hold no cycle.
      if (!table.allows.contains(word)) return std::nullopt;
      allowed.insert(word);
    }
    // The name enters the table only after its words are read, so a row that names itself is
    // refused: "error: error" gives nullopt.
    table.order.push_back(name);
    table.allows.emplace(name, std::move(allowed));
  }
  return table;
}

std::vector<std::string> layering_violations(const std::filesystem::path& source_root, const LayerTable& table) {
  std::vector<std::string> out;
  for (const auto& [unit, dir] : units(source_root)) {
    const auto row = table.allows.find(unit);
    if (row == table.allows.end()) {
      // Without a row there is no allowed set to check against, so the unit gets this one line and
      // its files are not scanned.
      out.push_back(unit + " has no row in the layer table");
      continue;
    }
    check_unit(unit, dir, row->second, table, out);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vqx::test
