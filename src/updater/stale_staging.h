// Staging folders that an updater left behind when it was killed while it
// copied or checked a package (a copy can be hundreds of megabytes). A live
// updater holds an exclusive lock on each staging folder it uses, so a folder
// whose lock can be taken belongs to no running process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace vqx::updater {

inline constexpr std::string_view kStagingPrefix = "vqx-agent-update-";

// "vqx-agent-update-" followed by 24 lower-case hexadecimal digits.
bool is_staging_name(std::string_view name);

// Removes the folders of `parent` named like staging folders, owned by
// `owner`, not links, and not locked by a live process, with the files in
// them. Everything else is left alone; failures are ignored.
void remove_stale_staging(const std::filesystem::path& parent, uid_t owner);

}  // namespace vqx::updater
