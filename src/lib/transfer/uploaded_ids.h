// UploadedIds: the content ids one backup has already uploaded before its
// transfer, namely the segments a preparation sent during its walk. The
// transfer counts their receipts as uploads of this backup rather than as
// reuse, and, when it must upload everything again, does not send them a
// second time. Held as 32 bytes each, sorted, so a large first backup keeps
// only a few megabytes of them.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "remote_objects/content_id.h"

namespace vqx {

class UploadedIds {
 public:
  // Adds the ids (64 hex digits each; others are ignored), keeping the list sorted and distinct.
  void add(std::span<const std::string_view> content_ids);
  bool contains(std::string_view content_id) const;
  std::size_t size() const { return ids_.size(); }

 private:
  std::vector<ContentId> ids_;
};

}  // namespace vqx
