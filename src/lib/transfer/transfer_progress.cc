/*
 * Forwards progress events to an optional sink, whose error reaches the caller.
 */
#include "transfer/transfer_progress.h"

namespace vqx {

Result<void> emit_progress(const TransferProgressSink& sink, const TransferProgress& event) {
  if (!sink) return ok();
  return sink(event);
}

}  // namespace vqx
