/*
 * Scans the source files below a root line by line for raw OS headers and bare utc_now() calls.
 * The file's path decides which of the two checks apply: the OS folder is exempt from the header
 * check, and only the clock's files in it are exempt from the clock check as well. Both checks
 * work on the line without its leading white space, and each file and finding is listed once.
 */
#include "layering/os_access.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "layering/source_text.h"

namespace vqx::test {
namespace {

constexpr std::string_view kSystemIncludeOpen = "#include <";
constexpr std::string_view kClockCall = "utc_now()";

std::string_view trimmed_start(std::string_view line) {
  const auto first = line.find_first_not_of(" \t");
  return first == std::string_view::npos ? std::string_view() : line.substr(first);
}

bool is_raw_os_header(std::string_view header) {
  return std::find(kRawOsHeaders.begin(), kRawOsHeaders.end(), header) != kRawOsHeaders.end();
}

// A call of utc_now() that is not a member or another function ending in the
// same name (wall_now() of a Clock is the way to ask).
bool calls_bare_clock(std::string_view line) {
  for (auto at = line.find(kClockCall); at != std::string_view::npos; at = line.find(kClockCall, at + 1)) {
    // At the start of the line a blank stands in, as there is no character before it to read.
    const char before = at == 0 ? ' ' : line[at - 1];
    // The cast matters because isalnum is undefined for negative char values, which bytes beyond
    // ASCII can be. The '>' stands for the end of "->".
    const bool part_of_name = std::isalnum(static_cast<unsigned char>(before)) || before == '_' || before == '.' ||
                              before == '>';
    if (!part_of_name) return true;
  }
  return false;
}

bool is_comment(std::string_view line) { return trimmed_start(line).starts_with("//"); }

}  // namespace

std::vector<std::string> os_access_violations(const std::filesystem::path& source_root) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source_root)) {
    if (!entry.is_regular_file() || !is_source(entry.path())) continue;
    const auto relative = std::filesystem::relative(entry.path(), source_root).generic_string();
    // The added slash keeps a sibling folder whose name merely begins with "lib/os" from counting
    // as the OS folder.
    const bool in_os_folder = relative.starts_with(std::string(kOsFolder) + "/");
    const std::string name = entry.path().filename().string();
    // Both folder and name must match, so a clock.cc elsewhere gets no exemption.
    const bool is_clock = in_os_folder && std::find(kClockFiles.begin(), kClockFiles.end(), name) != kClockFiles.end();
    std::istringstream lines(read_text(entry.path()));
    for (std::string line; std::getline(lines, line);) {
      const std::string_view row = trimmed_start(line);
      if (!in_os_folder && row.starts_with(kSystemIncludeOpen)) {
        const auto rest = row.substr(kSystemIncludeOpen.size());
        const auto header = rest.substr(0, rest.find('>'));
        if (is_raw_os_header(header)) out.push_back(relative + " includes <" + std::string(header) + ">");
      }
      if (!is_clock && !is_comment(row) && calls_bare_clock(row)) out.push_back(relative + " calls utc_now()");
    }
  }
  std::sort(out.begin(), out.end());
  // unique drops only neighbouring duplicates, so the sort has to come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace vqx::test
