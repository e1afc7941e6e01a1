#include "layering/state_file_joins.h"

#include <algorithm>
#include <regex>
#include <sstream>

#include "layering/source_text.h"

namespace vqx::test {
namespace {

bool word_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `line` joins `name`: any use of the constant (only its owner may
// have one: a second declaration, or a helper that joins the name it is
// given, is how a join hides), the quoted name after a path's "/" operator,
// or the name glued to a "/" inside one string literal.
bool joins(const std::string& line, const StateFileName& name) {
  for (auto at = line.find(name.constant); at != std::string::npos; at = line.find(name.constant, at + 1)) {
    const auto end = at + name.constant.size();
    if ((at == 0 || !word_byte(line[at - 1])) && (end == line.size() || !word_byte(line[end]))) return true;
  }
  const std::string quoted = "\"" + name.value + "\"";
  for (auto at = line.find(quoted); at != std::string::npos; at = line.find(quoted, at + 1)) {
    const auto before = at == 0 ? std::string::npos : line.find_last_not_of(" \t", at - 1);
    if (before != std::string::npos && line[before] == '/') return true;
  }
  return line.find("\"/" + name.value + "\"") != std::string::npos;
}

// The line without its comment: from the first "//" that starts the line or
// follows white space (a "//" inside "https://" does neither).
std::string code_of(const std::string& line) {
  for (auto at = line.find("//"); at != std::string::npos; at = line.find("//", at + 2)) {
    if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') return line.substr(0, at);
  }
  return line;
}

}  // namespace

std::vector<StateFileName> state_file_names(const std::filesystem::path& owner_source) {
  static const std::regex declaration(R"re(constexpr std::string_view (k\w+(?:FileName|DirectoryName)) = "([^"]+)";)re");
  const std::string text = read_text(owner_source);
  std::vector<StateFileName> names;
  for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) {
    names.push_back({(*it)[1].str(), (*it)[2].str()});
  }
  return names;
}

std::vector<std::string> state_file_joins(const std::filesystem::path& source_root,
                                          const std::vector<StateFileName>& names,
                                          const std::vector<std::filesystem::path>& owners) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source_root)) {
    if (!entry.is_regular_file() || !is_source(entry.path())) continue;
    const auto relative = entry.path().lexically_relative(source_root);
    if (std::find(owners.begin(), owners.end(), relative) != owners.end()) continue;
    std::istringstream lines(read_text(entry.path()));
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      for (const auto& name : names) {
        if (joins(code_of(line), name)) out.push_back(relative.generic_string() + ":" + std::to_string(number) + " joins " + name.value);
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vqx::test
