/*
 * Reads and writes signed envelopes, and gives out the payload of one only after its signature
 * verifies under the pinned key. Parsing keeps each field as text, so a payload read straight from
 * a parsed envelope is still unverified base64url; callers get the decoded content from
 * verified_envelope_payload.
 */
#include "protocol/signed_envelope.h"

#include "text/base64url.h"
#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx {

std::optional<SignedEnvelope> SignedEnvelope::from_json(const JsonValue& document) {
  SignedEnvelope envelope;
  JsonObjectReader r(document);
  r.required_string("schema", envelope.schema);
  r.required_string("algorithm", envelope.algorithm);
  r.required_string("keyId", envelope.key_id);
  r.required_string("payload", envelope.payload);
  r.required_string("signature", envelope.signature);
  if (!r.finish()) return std::nullopt;
  return envelope;
}

std::string SignedEnvelope::to_json() const {
  JsonWriter w;
  write_json(w);
  return w.take();
}

void SignedEnvelope::write_json(JsonWriter& w) const {
  w.begin_object()
      .member("schema", schema)
      .member("algorithm", algorithm)
      .member("keyId", key_id)
      .member("payload", payload)
      .member("signature", signature)
      .end_object();
}

Result<std::string> verified_envelope_payload(const SignedEnvelope& envelope, const TrustPin& pin) {
  // The key id is compared before anything is decoded: an envelope naming
  // another key is not ours to look at, whatever it carries.
  if (envelope.schema != kSignedEnvelopeSchema || envelope.algorithm != kEd25519Algorithm ||
      envelope.key_id != pin.key_id) {
    return AgentError::protocol(kEnvelopeNotTrusted);
  }
  const auto payload = base64url_decode(envelope.payload);
  if (!payload) return AgentError::protocol(kPayloadMalformed);
  const auto signature = base64url_decode(envelope.signature);
  // Text that does not decode and a signature of the wrong length share one message.
  if (!signature || signature->size() != kEd25519SignatureSize) return AgentError::protocol(kSignatureMalformed);
  VQX_TRY(const Ed25519VerifyingKey key, pin.verifying_key());
  // The signature covers the decoded bytes, not their base64url text, and the string returned
  // below is made from those same bytes.
  if (!key.verify(*payload, *signature)) return AgentError::protocol(kPayloadDidNotVerify);
  return std::string(payload->begin(), payload->end());
}

}  // namespace vqx
