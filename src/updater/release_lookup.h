// The agent release the updater installs, as the signed release catalog names
// it. The updater fetches and verifies the catalog itself with the engine's
// client and catalog code; a requester's word about a release counts for
// nothing.
#pragma once

#include <functional>
#include <string>

#include "error/result.h"
#include "updater/updater_layout.h"

namespace vqx::updater {

struct AgentRelease {
  std::string version;
  std::string sha256;
  std::string minimum_compatible_version;
  // The catalog's desktop application release, installed with the agent
  // where the application is installed.
  std::string desktop_version;
  std::string desktop_sha256;
};

// Failure: a Message error carrying the rejection text of the step that failed.
using ReleaseLookup = std::function<Result<AgentRelease>()>;

// Loads the trust pin of the layout, builds the client for its origins and
// fetches the verified catalog's agent release.
Result<AgentRelease> fetch_agent_release(const UpdaterLayout& layout);

}  // namespace vqx::updater
