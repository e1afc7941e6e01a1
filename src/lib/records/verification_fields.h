// The field tables of a target's verification: the receipt it signs after it
// checked one committed snapshot, and the evidence of the last verified
// recovery point that the engine keeps from it ("recovery-ready.json"). The
// evidence is the receipt without the repository and the agent, so both are
// built from the same runs of members.
#pragma once

#include "records/field_table.h"

namespace vqx::records {

template <typename R>
constexpr auto verified_commit_fields() {
  return std::tuple{
      field("schema", &R::schema),
      field("commitId", &R::commit_id),
  };
}

// Who verified, when, and what the check found.
template <typename R>
constexpr auto verification_outcome_fields() {
  return std::tuple{
      field("targetDeviceId", &R::target_device_id),
      field("verifiedAt", &R::verified_at),
      field("filesChecked", &R::files_checked),
      field("directoriesChecked", &R::directories_checked),
      field("chunksChecked", &R::chunks_checked),
      field("bytesChecked", &R::bytes_checked),
      field("errors", &R::errors),
  };
}

template <typename R>
constexpr auto verification_receipt_fields() {
  return join(verified_commit_fields<R>(),
              std::tuple{field("repositoryId", &R::repository_id), field("agentDeviceId", &R::agent_device_id)},
              verification_outcome_fields<R>());
}

template <typename R>
constexpr auto recovery_ready_fields() {
  return join(verified_commit_fields<R>(), verification_outcome_fields<R>());
}

}  // namespace vqx::records
