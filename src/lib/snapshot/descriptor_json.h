// The spool's form of ObjectDescriptor (the type itself belongs to the
// repository format): its JSON object in snapshot.json, with the keys in the
// order contentId, kind, encodedLength, sha256, and the checks an inventory
// read from disk must pass before any of its descriptors is trusted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "remote_objects/manifest_set.h"
#include "remote_objects/object_descriptor.h"
#include "text/json_value.h"
#include "text/json_writer.h"

namespace vqx {

// The largest encoded object the spool accepts: 4 MiB + 4 KiB, the most the relay takes in one upload.
inline constexpr std::uint64_t kMaxSpoolObjectLength = kLargestRelayObject;

void write_descriptor_json(JsonWriter& writer, const ObjectDescriptor& descriptor);
// nullopt unless the value is an object with exactly the four members of the right JSON types.
std::optional<ObjectDescriptor> descriptor_from_json(const JsonValue& value);

// Content id and SHA-256 of 64 hex digits, kind "chunk" or "manifest", encoded length 1 to 4,198,400.
bool valid_descriptor(const ObjectDescriptor& descriptor);

// Exactly 64 hexadecimal digits of either case.
bool is_hex_digest(std::string_view text);

}  // namespace vqx
