/*
 * Real waiting for the coordinator: blocks the calling thread for at least the given duration.
 */
#include "updater/coordinator_context.h"

#include <thread>

namespace vqx::updater {

void SystemSleeper::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace vqx::updater
