// Reading one prepared object for upload. The spool file is opened without
// following links and read no further than the length its descriptor names,
// then checked against that length and SHA-256, so a file replaced, grown or
// altered since preparation is refused before anything is sent.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/result.h"
#include "remote_objects/object_descriptor.h"
#include "snapshot/prepared_snapshot.h"

namespace vqx {

inline constexpr std::string_view kObjectSizeChanged = "The prepared VQX object size changed before upload";
inline constexpr std::string_view kObjectIntegrityChanged = "The prepared VQX object integrity changed before upload";

// The encoded bytes of `descriptor` from the snapshot directory.
Result<std::string> read_object_for_upload(const PreparedSnapshot& snapshot,
                                           const std::filesystem::path& snapshot_directory,
                                           const ObjectDescriptor& descriptor);

}  // namespace vqx
