/*
 * Answers from the system: steady_clock never runs backwards, the sleep blocks the calling thread,
 * utc_now gives wall time.
 */
#include "transfer/transfer_clock.h"

#include <thread>

namespace vqx {

TransferClock::Instant SystemTransferClock::now() { return std::chrono::steady_clock::now(); }

void SystemTransferClock::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

UtcTime SystemTransferClock::wall_now() { return utc_now(); }

}  // namespace vqx
