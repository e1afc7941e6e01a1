// ObjectDescriptor: what the spool's inventory and the relay know of one
// stored object: its content id, kind name, encoded length and the SHA-256 of
// its encoded bytes. Fields hold the text forms of the documents ("chunk" or
// "manifest", lower-case hex) because inventories read from disk are checked
// field by field before they are trusted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "remote_objects/object_kind.h"
#include "remote_objects/protected_object.h"

namespace vqx {

struct ObjectDescriptor {
  std::string content_id;  // 64 lower-case hex digits
  std::string kind;        // "chunk" or "manifest"
  std::uint64_t encoded_length = 0;
  std::string sha256;      // lower-case hex SHA-256 of the encoded bytes

  friend bool operator==(const ObjectDescriptor&, const ObjectDescriptor&) = default;
};

// Builds the descriptor of `encoded` (SHA-256 computed over the bytes).
ObjectDescriptor descriptor(ObjectKind kind, std::string_view content_id, std::span<const std::uint8_t> encoded);
// The descriptor of a protected object's encoded form.
ObjectDescriptor descriptor(const ProtectedObject& object);

}  // namespace vqx
