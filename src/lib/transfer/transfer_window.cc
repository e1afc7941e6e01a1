/*
 * Tracks a window's objects by content id as relay answers come in. Each query answer is validated
 * and merged into the cycle's status; its received set then settles pending ids, and its missing
 * set, with the ids already uploaded, decides the next batch. The sets belong to the caller.
 */
#include "transfer/transfer_window.h"

namespace vqx {
namespace {

// Keeps the order of `listed`. `sent_before` selects which side of `uploaded` to take, so one
// batch never mixes first uploads with repeats.
std::vector<const ObjectDescriptor*> first_missing(std::span<const ObjectDescriptor* const> listed,
                                                   const IdSet& missing, const IdSet& uploaded, bool sent_before) {
  std::vector<const ObjectDescriptor*> batch;
  for (const ObjectDescriptor* d : listed) {
    if (batch.size() == kUploadBatchObjects) break;
    if (missing.contains(d->content_id) && uploaded.contains(d->content_id) == sent_before) batch.push_back(d);
  }
  return batch;
}

}  // namespace

Result<void> add_query_answer(WindowQueryStatus& status, std::span<const ObjectDescriptor* const> batch,
                              const RelayQueryResponse& answer) {
  IdSet asked;
  asked.reserve(batch.size());
  for (const ObjectDescriptor* d : batch) asked.insert(d->content_id);
  IdSet seen;
  seen.reserve(batch.size());
  const auto take = [&](const std::vector<std::string>& listed, IdSet& into) {
    for (const std::string& id : listed) {
      // `seen` is shared by all three lists, so an id repeated within one list or named in two is
      // refused, as is an id never asked for.
      if (!asked.contains(id) || !seen.insert(id).second) return false;
      into.insert(id);
    }
    return true;
  };
  // Checked in full before the cycle's sets are trusted with any of it.
  WindowQueryStatus answered;
  // Since `seen` holds only asked ids, equal sizes prove that none was left out.
  if (!take(answer.received, answered.received) || !take(answer.queued, answered.queued) ||
      !take(answer.missing, answered.missing) || seen.size() != asked.size()) {
    return AgentError::protocol(kQueryNotPartition);
  }
  status.received.merge(answered.received);
  status.queued.merge(answered.queued);
  status.missing.merge(answered.missing);
  return ok();
}

std::size_t record_received_ids(IdSet& pending, const IdSet& received, const IdSet& uploaded, IdSet& reused) {
  std::size_t confirmed = 0;
  for (const std::string& id : received) {
    // Erasing doubles as the test, so an id reported received again in a later cycle is not
    // counted twice.
    if (pending.erase(id) == 0) continue;  // confirmed before, or not of this window
    ++confirmed;
    if (!uploaded.contains(id)) reused.insert(id);
  }
  return confirmed;
}

std::vector<const ObjectDescriptor*> next_upload_batch(std::span<const ObjectDescriptor* const> listed,
                                                       const IdSet& missing, const IdSet& uploaded) {
  auto batch = first_missing(listed, missing, uploaded, false);
  // Repeats wait until no missing object is left unsent.
  if (batch.empty()) batch = first_missing(listed, missing, uploaded, true);
  return batch;
}

}  // namespace vqx
