// The bookkeeping of one upload window: what the relay said of each queried
// id (which must partition every query), which pending ids a cycle confirmed,
// and which objects a cycle uploads.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "error/result.h"
#include "protocol/relay_records.h"
#include "remote_objects/object_descriptor.h"

namespace vqx {

inline constexpr std::string_view kQueryNotPartition = "VQX relay inventory did not partition the requested object set";

inline constexpr std::size_t kUploadBatchObjects = 256;

using IdSet = std::unordered_set<std::string>;

// What the relay reported in one cycle of a window.
struct WindowQueryStatus {
  IdSet received;
  IdSet queued;
  IdSet missing;
};

// Adds the answer to one query of `batch`. Every listed id must belong to the
// batch and every id of the batch must be listed exactly once; otherwise
// Protocol "VQX relay inventory did not partition the requested object set".
Result<void> add_query_answer(WindowQueryStatus& status, std::span<const ObjectDescriptor* const> batch,
                              const RelayQueryResponse& answer);

// Removes the received ids from `pending`; those this transfer never uploaded
// join `reused`. Returns how many pending ids were confirmed.
std::size_t record_received_ids(IdSet& pending, const IdSet& received, const IdSet& uploaded, IdSet& reused);

// The first 256 listed descriptors that are missing and not uploaded yet, or,
// when there are none, the first 256 missing ones that were uploaded before
// (the relay lost them and they are sent again).
std::vector<const ObjectDescriptor*> next_upload_batch(std::span<const ObjectDescriptor* const> listed,
                                                       const IdSet& missing, const IdSet& uploaded);

}  // namespace vqx
