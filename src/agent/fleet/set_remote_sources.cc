// "set-sources": a target chooses the folders to back up. Each one must be a
// real folder (never a link) inside the allowed roots, before and after
// resolution; the canonical paths are what is stored.
#include <algorithm>

#include "agent/fleet/fleet_execution.h"
#include "agent/fleet/fleet_report.h"
#include "os/at_entry_identity.h"
#include "os/file_layer.h"
#include "text/utf8.h"

namespace vqx::fleet {
namespace {

Result<std::string> canonical_path(const std::string& path) {
  VQX_TRY(const std::string resolved, resolved_path(path));
  return lossy_utf8(resolved);
}

Result<std::string> checked_source(const std::string& entry, BrowseRoots roots) {
  if (!valid_remote_path(entry, roots)) return AgentError::invalid_input(kOutsideAllowedRoots);
  VQX_TRY(const struct stat info, link_status(entry));
  if (!is_directory_status(info)) return AgentError::invalid_input(kNotALocalFolder);
  VQX_TRY(std::string canonical, canonical_path(entry));
  if (!valid_remote_path(canonical, roots)) return AgentError::invalid_input(kResolvesOutsideRoots);
  return canonical;
}

}  // namespace

Result<std::string> set_remote_sources(ExecutionContext& context, FleetResult& result) {
  std::vector<std::string> sources;
  for (const auto& entry : context.pending.command.sources) {
    VQX_TRY(std::string canonical, checked_source(entry, context.roots));
    sources.push_back(std::move(canonical));
  }
  std::sort(sources.begin(), sources.end());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  if (sources.empty() || sources.size() > kFleetSourcesMax) return AgentError::invalid_input(kSelectionInvalid);

  AgentSettings settings = context.settings;
  settings.sources = sources;
  VQX_RETURN_IF_ERROR(context.paths.state_directory.save(settings));
  describe_sources(result, sources);
  const std::size_t count = sources.size();
  return std::to_string(count) + " remotely selected folder" + (count == 1 ? "" : "s") + " saved.";
}

}  // namespace vqx::fleet
