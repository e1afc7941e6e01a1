// The device record and the device credential: their compact forms byte for
// byte, their strict reading, and that each reads only its own members.
#include "protocol/device.h"

#include <gtest/gtest.h>

#include "protocol/device_credential.h"
#include "text/json_writer.h"

namespace vqx {
namespace {

// The members stand in the order the writer must produce, without spaces. The empty "revokedAt" is
// written as an empty string, not left out.
constexpr std::string_view kDeviceText =
    R"({"id":"dev","tenantId":"ten","repositoryId":"repo","role":"agent","platform":"linux",)"
    R"("signingPublicKey":"sk","encryptionPublicKey":"ek","createdAt":"2026","revokedAt":""})";
constexpr std::string_view kCredentialText =
    R"({"schema":"vqx.device-credential.v1","issuedAt":"i","expiresAt":"x","deviceId":"dev","tenantId":"ten",)"
    R"("repositoryId":"repo","role":"target","platform":"linux","signingPublicKey":"sk","encryptionPublicKey":"ek"})";

TEST(Device, CompactFormIsByteForByteAndReadsBack) {
  // The values are given by position and all differ, so two exchanged fields would show up in the
  // text.
  const Device device{"dev", "ten", "repo", "agent", "linux", "sk", "ek", "2026", ""};
  EXPECT_EQ(device.to_json(), kDeviceText);
  JsonWriter w;
  // Writing into a caller's JsonWriter must give the same bytes as to_json().
  device.write_json(w);
  EXPECT_EQ(w.text(), kDeviceText);
  EXPECT_EQ(Device::from_json(*parse_json(kDeviceText)), device);
}

TEST(DeviceCredential, CompactFormIsByteForByteAndReadsBack) {
  const DeviceCredential credential{"vqx.device-credential.v1", "i", "x", "dev", "ten", "repo", "target", "linux",
                                    "sk", "ek"};
  EXPECT_EQ(credential.to_json(), kCredentialText);
  // Reading back and comparing whole records catches a member that is written but not read.
  EXPECT_EQ(DeviceCredential::from_json(*parse_json(kCredentialText)), credential);
}

// The two records share most member names, so a lenient reader could take one for the other. Each
// text lacks members the other record requires: the credential has no "id" or "createdAt", the
// device no "schema" or "deviceId".
TEST(DeviceCredential, EachRecordRefusesTheOthersDocument) {
  EXPECT_FALSE(Device::from_json(*parse_json(kCredentialText)).has_value());
  EXPECT_FALSE(DeviceCredential::from_json(*parse_json(kDeviceText)).has_value());
  // One correct member is not enough; the missing ones are not filled with defaults.
  EXPECT_FALSE(Device::from_json(*parse_json(R"({"id":"dev"})")).has_value());
}

}  // namespace
}  // namespace vqx
