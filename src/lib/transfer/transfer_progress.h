// TransferProgress: one progress event of a transfer, as the orchestration's
// progress record takes it over. The sink that receives the events may refuse
// one; its error ends the transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "error/result.h"

namespace vqx {

inline constexpr std::string_view kPhaseQuerying = "querying";
inline constexpr std::string_view kPhaseUploading = "uploading";
inline constexpr std::string_view kPhaseWaitingForReceipts = "waiting-for-receipts";
inline constexpr std::string_view kPhaseCommitting = "committing";
inline constexpr std::string_view kPhaseVerifying = "verifying";

struct TransferProgress {
  std::string_view phase;  // one of the phase constants above
  std::uint64_t total_objects = 0;
  std::uint64_t objects_uploaded = 0;  // distinct objects this transfer uploaded
  std::uint64_t objects_reused = 0;    // distinct objects confirmed without this transfer's upload
  std::uint64_t bytes_uploaded = 0;    // re-uploads included, saturating

  friend bool operator==(const TransferProgress&, const TransferProgress&) = default;
};

using TransferProgressSink = std::function<Result<void>(const TransferProgress&)>;

// Hands the event to the sink, if there is one, and returns its answer.
Result<void> emit_progress(const TransferProgressSink& sink, const TransferProgress& event);

}  // namespace vqx
