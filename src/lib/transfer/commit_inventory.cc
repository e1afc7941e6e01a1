/*
 * Makes the random id of a commit inventory and the digest over its object ids; both digest
 * functions share one hashing loop, so they agree for equal lists.
 */
#include "transfer/commit_inventory.h"

#include <array>
#include <vector>

#include "client/signed_request.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "text/hex.h"

namespace vqx {

Result<std::string> new_inventory_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (!fill_secure_random(bytes)) return AgentError::crypto(kRandomnessUnavailable);
  return "inv_" + hex_encode(bytes);
}

std::string object_ids_sha256(std::span<const std::string> ids) {
  std::vector<const std::string*> listed;
  listed.reserve(ids.size());
  // Pointers avoid copying the ids; they are used only during this call.
  for (const std::string& id : ids) listed.push_back(&id);
  return object_ids_sha256_of(listed);
}

std::string object_ids_sha256_of(std::span<const std::string* const> ids) {
  Sha256 digest;
  for (const std::string* id : ids) {
    digest.update(*id);
    // The line feed marks where an id ends, so "ab","c" and "a","bc" hash differently.
    digest.update(std::string_view("\n"));
  }
  return hex_encode(digest.finish());
}

}  // namespace vqx
