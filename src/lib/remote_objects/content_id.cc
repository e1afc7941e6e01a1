/*
 * Computes and checks keyed identifiers of plaintexts and converts them to and from hex text.
 * Computation goes through ContentIdStream, which feeds the label to the MAC on construction and
 * the data afterwards, so one call or many pieces give the same id. Verification recomputes the id
 * and compares.
 */
#include "remote_objects/content_id.h"

#include "crypto/constant_time.h"
#include "crypto/hmac_sha256.h"
#include "text/hex.h"

namespace vqx {
namespace {

// sizeof includes the terminating zero byte, which is part of what is hashed.
constexpr char kChunkLabel[] = "VqX chunk content id v1";
// Changing a label's text changes every id computed under it, so stored ids would no longer
// verify.
constexpr char kManifestLabel[] = "VqX snapshot manifest id v1";
constexpr char kManifestIndexLabel[] = "VqX snapshot manifest index id v1";

template <std::size_t N>
std::span<const std::uint8_t> with_terminator(const char (&label)[N]) {
  // N counts the terminator: the manifest label has 27 characters and gives 28 bytes. The span
  // borrows the array, so the labels must be static.
  return {reinterpret_cast<const std::uint8_t*>(label), N};
}


}  // namespace

std::string ContentId::to_hex() const { return hex_encode(bytes); }

Result<ContentId> ContentId::parse(std::string_view text) {
  ContentId id;
  // The length test guarantees that the 64 digits fill the 32 bytes exactly.
  if (!is_content_id(text) || !hex_decode_into(text, id.bytes)) return AgentError::object(ObjectError::InvalidContentId);
  return id;
}

bool is_content_id(std::string_view text) {
  return text.size() == ContentId::kTextLength && is_hex_text(text);
}

std::span<const std::uint8_t> content_id_label_bytes(ContentIdLabel label) {
  switch (label) {
    case ContentIdLabel::Chunk: return with_terminator(kChunkLabel);
    case ContentIdLabel::Manifest: return with_terminator(kManifestLabel);
    case ContentIdLabel::ManifestIndex: return with_terminator(kManifestIndexLabel);
  }
  return with_terminator(kChunkLabel);
}

ContentId keyed_content_id(const RepositoryKeys& keys, ContentIdLabel label, std::span<const std::uint8_t> data) {
  ContentIdStream stream(keys, label);
  stream.update(data);
  return stream.finish();
}

ContentIdStream::ContentIdStream(const RepositoryKeys& keys, ContentIdLabel label) : mac_(keys.content_id_key()) {
  mac_.update(content_id_label_bytes(label));
}

Result<void> verify_content_id(const RepositoryKeys& keys, ContentIdLabel label, std::span<const std::uint8_t> data,
                               const ContentId& expected) {
  const ContentId actual = keyed_content_id(keys, label, data);
  // An ordinary comparison may stop at the first difference, and its timing would then show how
  // much of the id matched.
  if (!constant_time_equal(actual.bytes, expected.bytes)) return AgentError::object(ObjectError::Authentication);
  return ok();
}

}  // namespace vqx
