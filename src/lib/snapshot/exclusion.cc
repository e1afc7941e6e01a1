/*
 * Matches a name exactly, or by what stands before and after the pattern's first star.
 */
#include "snapshot/exclusion.h"

namespace vqx {

bool exclusion_matches(std::string_view pattern, std::string_view name) {
  const std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == name;
  // With "*.tmp" the prefix is empty, so only the ending decides.
  return name.starts_with(pattern.substr(0, star)) && name.ends_with(pattern.substr(star + 1));
}

}  // namespace vqx
