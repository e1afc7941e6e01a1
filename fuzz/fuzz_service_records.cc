// Every record the agent decodes from the service or a target, by selector
// byte: directory and compatibility payloads, devices and credentials,
// presence, peers, rendezvous events and ciphertexts, key offers, receipts,
// relay answers, the enrollment answer, fleet commands and results, and the
// signed envelope itself.
#include <cstdint>

#include "client/enrollment.h"
#include "protocol/compatibility_payload.h"
#include "protocol/device.h"
#include "protocol/device_credential.h"
#include "protocol/directory_payload.h"
#include "protocol/fleet_command.h"
#include "protocol/fleet_result.h"
#include "protocol/presence.h"
#include "protocol/relay_records.h"
#include "protocol/rendezvous_ciphertext.h"
#include "protocol/rendezvous_event.h"
#include "protocol/repository_key_offer.h"
#include "protocol/signed_envelope.h"
#include "protocol/target_peer.h"
#include "protocol/verification_receipt.h"
#include "record_decoding.h"

// Decodes one input as one JSON record: the first byte modulo 20 chooses the record type and the
// rest is the text. The checking is done in decode_record, which returns quietly when the text
// does not parse or is not that record, and aborts when a record that can write itself as JSON
// does not read back from what it wrote. An empty input has selector 0 and empty text, so it takes
// the directory payload case.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqx;
  const auto [selector, text] = fuzz::select(data, size);
  // Saved inputs depend on this numbering: byte 43 gives 43 % 20 = 3, a DeviceCredential, and
  // reordering the cases would send the same input to another type.
  switch (selector % 20) {
    case 0: fuzz::decode_record<DirectoryPayload>(text); break;
    case 1: fuzz::decode_record<CompatibilityPayload>(text); break;
    case 2: fuzz::decode_record<Device>(text); break;
    case 3: fuzz::decode_record<DeviceCredential>(text); break;
    case 4: fuzz::decode_record<Presence>(text); break;
    case 5: fuzz::decode_record<PeersResponse>(text); break;
    case 6: fuzz::decode_record<RendezvousEvent>(text); break;
    case 7: fuzz::decode_record<RendezvousPollResponse>(text); break;
    case 8: fuzz::decode_record<RendezvousCiphertext>(text); break;
    case 9: fuzz::decode_record<RepositoryKeyOffer>(text); break;
    case 10: fuzz::decode_record<VerificationReceipt>(text); break;
    case 11: fuzz::decode_record<RelayQueryResponse>(text); break;
    case 12: fuzz::decode_record<RelayCommitResponse>(text); break;
    case 13: fuzz::decode_record<RelayCommitStatus>(text); break;
    case 14: fuzz::decode_record<EnrollmentResponse>(text); break;
    case 15: fuzz::decode_record<FleetCommand>(text); break;
    case 16: fuzz::decode_record<FleetResult>(text); break;
    case 17: fuzz::decode_record<RemoteDirectoryEntry>(text); break;
    case 18: fuzz::decode_record<Peer>(text); break;
    default: {
      fuzz::decode_record<SignedEnvelope>(text);
      // decode_record does not hand its record back, so the text is parsed again to get an
      // envelope for the signature check. A refusal there is an ordinary outcome, so the result is
      // dropped.
      const auto document = parse_json(text);
      const auto envelope = document ? SignedEnvelope::from_json(*document) : std::nullopt;
      if (envelope) (void)verified_envelope_payload(*envelope, fuzz::service_pin());
      break;
    }
  }
  return 0;
}
