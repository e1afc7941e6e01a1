// Relative paths of source entries: the path of an entry below the source
// root, components joined by "/", exactly as the manifest records it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/result.h"

namespace vqx {

inline constexpr std::size_t kMaxRelativePathBytes = 4096;

struct RelativeChild {
  std::filesystem::path path;
  std::string text;
};

// Joins `parent` (empty at the root) and `name`. Fails with InvalidInput:
// a component that is empty, "." or ".." (so no root and no "//"): "VQX source
// contains an unsafe relative path"; not UTF-8, a backslash or a control byte:
// "VQX source contains a file name that cannot be represented safely: " and
// the displayed path; over 4,096 bytes or
// a zero byte: "VQX source path exceeds safe manifest bounds".
Result<RelativeChild> relative_child(std::string_view parent, std::string_view name);

// True when `path` is `prefix` or lies below it, compared component by component.
bool relative_path_within(std::string_view path, std::string_view prefix);

}  // namespace vqx
