// Whole reads and writes on a descriptor: interrupted calls are retried and
// short transfers continued, so callers see one result per operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "error/result.h"
#include "os/unique_fd.h"

namespace vqx {

// A second descriptor for the same open file, not inherited by children.
// Failure: Io.
Result<UniqueFd> duplicate_descriptor(int fd);

// The permission bits of the open file. Failure: Io.
Result<void> set_descriptor_mode(int fd, unsigned mode);

// Access and modification time of the open file, both `unix_nanos`
// nanoseconds after 1970. Failure: Io.
Result<void> set_descriptor_times(int fd, std::uint64_t unix_nanos);

// Writes every byte; failure: Io.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);
Result<void> write_all(int fd, std::string_view bytes);

// Reads until `buffer` is full or the input ends; returns the bytes read. Failure: Io.
Result<std::size_t> read_full(int fd, std::span<std::uint8_t> buffer);
Result<std::size_t> read_full(int fd, std::span<char> buffer);

// The same from file offset `offset`, leaving the descriptor's own offset alone.
Result<std::size_t> read_full_at(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset);

}  // namespace vqx
