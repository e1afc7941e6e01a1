#include "snapshot/walk_messages.h"

namespace vqx {

std::string object_limit_message(std::uint64_t count) {
  return "The prepared VQX snapshot contains " + std::to_string(count) + " encrypted objects; the safe limit is " +
         std::to_string(kMaxSnapshotObjects) + " per recovery point";
}

}  // namespace vqx
