// Choosing the target of a transfer among the authorized targets that
// ControlClient::targets (targets.cc) lists.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "protocol/target_peer.h"

namespace vqx {

inline constexpr std::string_view kSelectedTargetNotAuthorized =
    "The selected VQX target is not authorized for this repository";
inline constexpr std::string_view kNoActiveTarget = "No active VQX target is enrolled for this repository";
inline constexpr std::string_view kSeveralTargets = "More than one VQX target is available; choose one with --target";

// The named target (the --target option, else the transfer policy's preferred
// target), or the only one listed. Readiness does not count: every listed
// target is a candidate.
Result<TargetPeer> select_target(const std::vector<TargetPeer>& targets, const std::optional<std::string>& requested,
                                 const std::optional<std::string>& preferred);

}  // namespace vqx
