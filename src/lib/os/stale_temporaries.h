// Temporary files that an atomic save of ours left behind when its process was
// killed between creating and renaming them (".settings-<pid>.tmp" and the
// like). Nothing else would ever remove them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vqx {

// How old a leftover must be before it is removed: far longer than any save
// takes, so a save still running in another process is never disturbed.
inline constexpr std::int64_t kStaleTemporarySeconds = 300;

// "." + stem + "-" + this process's id + ".tmp": the name a save writes before it renames the file into place.
std::string save_temporary_name(std::string_view stem);

// True for "." + stem + "-" + decimal process id + ".tmp", the stem being lower-case letters and hyphens.
bool is_save_temporary_name(std::string_view name);

// Removes the regular files of `directory` named like save temporaries whose
// modification time lies more than kStaleTemporarySeconds before `now_seconds`
// (Unix time). Links and everything else are left alone; failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& directory, std::int64_t now_seconds);

}  // namespace vqx
