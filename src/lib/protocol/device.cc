#include "protocol/device.h"

#include "records/device_fields.h"
#include "text/json_writer.h"

namespace vqx {

std::optional<Device> Device::from_json(const JsonValue& document) {
  return records::decode_strict<Device>(document, records::device_fields<Device>());
}

std::string Device::to_json() const {
  JsonWriter w;
  write_json(w);
  return w.take();
}

void Device::write_json(JsonWriter& w) const {
  records::write_record(w, *this, records::device_fields<Device>(), records::kWireForm);
}

}  // namespace vqx
