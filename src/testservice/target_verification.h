// The simulated target's verification of a committed recovery point, as a
// target Mac does it: with the repository secret it holds it reopens the
// manifest set from the objects the relay stored for it, decrypts every chunk
// every file names and checks it against its content id and length, then
// signs a verification receipt with the signing key of its service-signed
// credential. A recovery point that does not check out is rejected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testservice/relay.h"

namespace vqx::testservice {

// What one commit asks the target to verify.
struct CommitToVerify {
  std::string commit_id;
  std::string repository_id;
  std::string agent_device_id;
  std::string target_device_id;
  std::string manifest_id;
  std::vector<std::string> object_ids;  // every committed id, the root included
};

enum class ReceiptShape {
  Genuine,
  WrongKey,  // signed by a key other than the target's credential key
};

struct TargetVerdict {
  bool verified = false;  // false: the target rejects the recovery point
  std::string payload;    // base64url of the receipt's JSON bytes
  std::string signature;  // base64url Ed25519 signature over those bytes
  // Stored objects that failed their checks. A sound target must not go on
  // reporting these as received (the agent would reuse them for ever), so the
  // relay drops them and the next transfer uploads them again.
  std::vector<std::string> damaged_objects;
};

// Verifies with the keys of the simulated target in DATA/targets/<id>/.
// Throws std::runtime_error when the target's keys are missing.
TargetVerdict verify_commit(const std::filesystem::path& data_directory, const RelayStore& store,
                            const CommitToVerify& commit, ReceiptShape shape);

}  // namespace vqx::testservice
