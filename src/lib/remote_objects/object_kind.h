// ObjectKind: what a protected object holds, and so which key encrypts it.
// The numbers are written into every encoded object: never renumber.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vqx {

enum class ObjectKind : std::uint8_t {
  Chunk = 1,     // a file chunk or a manifest segment; chunk-encryption key
  Manifest = 2,  // a snapshot manifest or a manifest index; manifest-encryption key
};

// "chunk" or "manifest", as descriptors and relay requests write it.
constexpr std::string_view object_kind_name(ObjectKind kind) {
  return kind == ObjectKind::Chunk ? "chunk" : "manifest";
}

constexpr std::optional<ObjectKind> object_kind_from_name(std::string_view name) {
  if (name == "chunk") return ObjectKind::Chunk;
  if (name == "manifest") return ObjectKind::Manifest;
  return std::nullopt;
}

}  // namespace vqx
