#include "transfer/uploaded_ids.h"

#include <algorithm>

#include "text/hex.h"

namespace vqx {

void UploadedIds::add(std::span<const std::string_view> content_ids) {
  const std::size_t before = ids_.size();
  for (std::string_view text : content_ids) {
    Id id{};
    if (text.size() == 2 * id.size() && hex_decode_into(text, id)) ids_.push_back(id);
  }
  const auto middle = ids_.begin() + static_cast<std::ptrdiff_t>(before);
  std::sort(middle, ids_.end());
  std::inplace_merge(ids_.begin(), middle, ids_.end());
  ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
}

bool UploadedIds::contains(std::string_view content_id) const {
  Id id{};
  if (content_id.size() != 2 * id.size() || !hex_decode_into(content_id, id)) return false;
  return std::binary_search(ids_.begin(), ids_.end(), id);
}

}  // namespace vqx
