/*
 * Sorts the newly added ids, merges them into the sorted list and drops duplicates, which lets
 * lookups use a binary search.
 */
#include "transfer/uploaded_ids.h"

#include <algorithm>

namespace vqx {

void UploadedIds::add(std::span<const std::string_view> content_ids) {
  const std::size_t before = ids_.size();
  for (std::string_view text : content_ids) {
    if (auto id = ContentId::parse(text); id.has_value()) ids_.push_back(id.value());
  }
  // Taken after the push_backs, because a vector that grows invalidates earlier iterators.
  const auto middle = ids_.begin() + static_cast<std::ptrdiff_t>(before);
  std::sort(middle, ids_.end());
  std::inplace_merge(ids_.begin(), middle, ids_.end());
  ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
}

bool UploadedIds::contains(std::string_view content_id) const {
  const auto id = ContentId::parse(content_id);
  return id.has_value() && std::binary_search(ids_.begin(), ids_.end(), id.value());
}

}  // namespace vqx
