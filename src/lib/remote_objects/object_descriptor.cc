/*
 * Describes stored objects for inventories by hashing their encoded bytes; the one-argument form
 * takes kind, id and bytes from the object and delegates to the other.
 */
#include "remote_objects/object_descriptor.h"

#include "crypto/sha256.h"

namespace vqx {

ObjectDescriptor descriptor(ObjectKind kind, std::string_view content_id, std::span<const std::uint8_t> encoded) {
  return ObjectDescriptor{
      .content_id = std::string(content_id),
      .kind = std::string(object_kind_name(kind)),
      .encoded_length = encoded.size(),
      .sha256 = sha256_hex(encoded),
  };
}

ObjectDescriptor descriptor(const ProtectedObject& object) {
  return descriptor(object.kind(), object.content_id().to_hex(), object.encoded());
}

}  // namespace vqx
