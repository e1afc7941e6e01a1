#include "snapshot/descriptor_json.h"

#include "text/json_object_reader.h"

namespace vqx {

void write_descriptor_json(JsonWriter& writer, const ObjectDescriptor& descriptor) {
  writer.begin_object()
      .member("contentId", descriptor.content_id)
      .member("kind", descriptor.kind)
      .member("encodedLength", descriptor.encoded_length)
      .member("sha256", descriptor.sha256)
      .end_object();
}

std::optional<ObjectDescriptor> descriptor_from_json(const JsonValue& value) {
  JsonObjectReader reader(value);
  ObjectDescriptor descriptor;
  reader.required_string("contentId", descriptor.content_id);
  reader.required_string("kind", descriptor.kind);
  reader.required_unsigned("encodedLength", descriptor.encoded_length);
  reader.required_string("sha256", descriptor.sha256);
  if (!reader.finish()) return std::nullopt;
  return descriptor;
}

bool is_hex_digest(std::string_view text) { return is_content_id(text); }

bool valid_descriptor(const ObjectDescriptor& descriptor) {
  return is_hex_digest(descriptor.content_id) && is_hex_digest(descriptor.sha256) &&
         object_kind_from_name(descriptor.kind).has_value() && descriptor.encoded_length >= 1 &&
         descriptor.encoded_length <= kMaxSpoolObjectLength;
}

}  // namespace vqx
