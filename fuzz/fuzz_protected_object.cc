// Protected objects: the fuzzed bytes decoded as an encoded object and opened
// under the fixed test keys (the envelope checks and the authentication
// failure path), or, past the MAC, used as plaintext: protected as a chunk
// and opened again, which must give back exactly those bytes.
#include <algorithm>
#include <cstdint>

#include "fuzz_support.h"
#include "remote_objects/compression_policy.h"
#include "remote_objects/object_protector.h"
#include "remote_objects/protected_object.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqx;
  static ObjectProtector protector;
  const auto [selector, text] = fuzz::select(data, size);
  const auto bytes = fuzz::bytes_of(text);
  if (selector % 2 == 0) {
    auto object = ProtectedObject::decode(bytes);
    if (object.has_error()) return 0;
    fuzz::require(object->encode() == std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    (void)protector.open_object(fuzz::test_keys(), *object);
    (void)protector.open_chunk(fuzz::test_keys(), *object);
    return 0;
  }
  auto object = protector.protect_chunk(fuzz::test_keys(), bytes, kStandardCompressionPolicy);
  if (object.has_error()) {
    fuzz::require(bytes.empty() || bytes.size() > kMaxChunkPlaintext);
    return 0;
  }
  auto reread = ProtectedObject::decode(object->encoded());
  fuzz::require(reread.has_value());
  auto opened = protector.open_chunk(fuzz::test_keys(), *reread);
  fuzz::require(opened.has_value());
  fuzz::require(std::ranges::equal(opened->span(), bytes));
  return 0;
}
