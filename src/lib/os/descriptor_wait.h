// Waiting on descriptors: for one of several to become readable, and for a
// whole stream to arrive before a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "error/result.h"

namespace vqx {

// Waits without a time limit until one of `fds` is readable or has hung up;
// returns the index of the first such one, or nothing when waiting failed.
// An interrupted wait is resumed.
std::optional<std::size_t> wait_first_readable(std::span<const int> fds);

// Reads from `fd` until its writer ends the stream, at most `capacity` bytes,
// and returns them. Failure (Io): a read failed, or `deadline` (steady clock)
// passed before the stream ended or `capacity` bytes arrived.
Result<std::string> read_until_end_by(int fd, std::size_t capacity, std::chrono::steady_clock::time_point deadline);

}  // namespace vqx
