// "list-directories": a target browses the allowed roots one folder at a
// time. Only visible real folders are listed, at most from the first 256
// entries read, and never one whose name or path a result could not carry.
#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "agent/fleet/fleet_execution.h"
#include "agent/fleet/fleet_report.h"
#include "os/at_entry_identity.h"
#include "os/directory_listing.h"
#include "os/file_layer.h"
#include "product/system_layout.h"
#include "text/utf8.h"

namespace vqx::fleet {
namespace {

// The Unicode lower-case form of a name, for ordering only.
std::string lower_case(std::string_view name) {
  // The locale is created once, on the first call, and kept for the life of the process. If the
  // system has no "C.UTF-8", the handle is null and the letters keep their case, so the order is
  // then case-sensitive but the listing still works.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::u32string points = decode_utf8_lossy(name);
  if (utf8 != nullptr) {
    for (char32_t& point : points) point = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(point), utf8));
  }
  return encode_utf8(points);
}

// Each key is computed once per entry instead of inside each comparison. Names whose keys are
// equal, such as "Docs" and "docs", keep the order in which they were read because the sort is
// stable.
void sort_by_name(std::vector<RemoteDirectoryEntry>& entries) {
  std::vector<std::pair<std::string, RemoteDirectoryEntry>> keyed;
  keyed.reserve(entries.size());
  // Reading entry.name here is sound although the same call moves the entry: std::move is only a
  // cast, and the pair is built after both arguments have been evaluated.
  for (auto& entry : entries) keyed.emplace_back(lower_case(entry.name), std::move(entry));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  entries.clear();
  for (auto& [key, entry] : keyed) entries.push_back(std::move(entry));
}

std::vector<RemoteDirectoryEntry> list_roots(BrowseRoots roots) {
  std::vector<RemoteDirectoryEntry> entries;
  for (const auto root : roots) {
    const std::string path(root);
    const auto status = status_following_links(path);
    if (status.has_error() || !is_directory_status(*status)) continue;
    entries.push_back({path, path.substr(1), names_listable_directory(path)});
  }
  return entries;
}

Result<std::string> canonical_browse_path(const std::string& path, BrowseRoots roots) {
  if (!valid_browse_path(path, roots)) return AgentError::invalid_input(platform_text(kBrowseLimited));
  VQX_TRY(std::string canonical, resolved_path(path));
  if (!valid_browse_path(lossy_utf8(canonical), roots)) return AgentError::invalid_input(kBrowseResolvedOutside);
  return canonical;
}

Result<std::vector<RemoteDirectoryEntry>> list_folder(const std::string& folder, BrowseRoots roots) {
  VQX_TRY(const UniqueFd directory, open_directory(folder));
  VQX_TRY(const std::vector<std::string> raw_names, list_directory_at(directory.get(), kListEntriesRead));
  std::vector<RemoteDirectoryEntry> entries;
  for (const std::string& raw_name : raw_names) {
    const std::string name = lossy_utf8(raw_name);
    if (name.empty() || name.starts_with('.')) continue;
    VQX_TRY(const struct stat info, entry_status_at(directory.get(), raw_name));
    if (!is_directory_status(info)) continue;
    const std::string raw_path = folder == "/" ? "/" + raw_name : folder + "/" + raw_name;
    RemoteDirectoryEntry entry{lossy_utf8(raw_path), name, false};
    // A name or path that the result could not carry would make the whole answer unsendable.
    if (!entry.valid(roots)) continue;
    entry.readable = names_listable_directory(raw_path);
    entries.push_back(std::move(entry));
  }
  sort_by_name(entries);
  return entries;
}

}  // namespace

Result<std::string> list_remote_directories(ExecutionContext& context, FleetResult& result) {
  const auto& path = context.pending.command.path;
  std::vector<RemoteDirectoryEntry> entries;
  if (!path || path->empty()) {
    entries = list_roots(context.roots);
  } else {
    VQX_TRY(const std::string folder, canonical_browse_path(*path, context.roots));
    VQX_TRY(entries, list_folder(folder, context.roots));
  }
  result.directories = std::move(entries);
  // Counted from the result, because the local list has just been moved from.
  const std::size_t count = result.directories.size();
  return std::to_string(count) + " accessible folder" + (count == 1 ? "" : "s") + " returned.";
}

}  // namespace vqx::fleet
