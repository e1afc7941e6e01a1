#include "protocol/rendezvous_ciphertext.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/error_printing.h"
#include "support/temp_dir.h"
#include "text/base64url.h"
#include "text/hex.h"
#include "text/json_object_reader.h"

namespace vqx {
namespace {

// The known-answer vector, computed by tests/data/rendezvous/make_vector.py
// from the standard library alone.
struct Vector {
  // The secrets and the nonce are hex in the data file and raw bytes here. The public key stays
  // base64url text, the form that encrypt_rendezvous takes.
  std::vector<std::uint8_t> recipient_secret;
  std::string recipient_public_key;
  std::vector<std::uint8_t> ephemeral_secret;
  std::vector<std::uint8_t> nonce;
  std::string sender;
  std::string recipient;
  std::string plaintext;
  std::string aad;
  // The complete JSON text of the expected record, so member order and spacing are part of the
  // comparison.
  std::string ciphertext_record;
};

// A broken data file shows up as a failed expectation here, in the set-up of whichever test is
// running.
Vector load_vector() {
  const auto text = test::read_file(std::filesystem::path(VQX_TEST_DATA_DIR) / "rendezvous/key-offer-v1.json");
  const auto document = parse_json(text);
  EXPECT_TRUE(document.has_value());
  // Hex values go through local strings because they are decoded only after the reader has
  // finished. The three intermediate values that no test uses are read into the same variable,
  // each replacing the one before.
  std::string recipient_secret, ephemeral_secret, nonce, ignored;
  Vector v;
  JsonObjectReader r(*document);
  r.required_string("recipientSecretHex", recipient_secret);
  r.required_string("recipientPublicKey", v.recipient_public_key);
  r.required_string("ephemeralSecretHex", ephemeral_secret);
  r.required_string("nonceHex", nonce);
  r.required_string("senderDeviceId", v.sender);
  r.required_string("recipientDeviceId", v.recipient);
  r.required_string("plaintext", v.plaintext);
  r.required_string("repositorySecretHex", ignored);
  r.required_string("sharedSecretHex", ignored);
  r.required_string("keyHex", ignored);
  r.required_string("aad", v.aad);
  r.required_string("ciphertextRecord", v.ciphertext_record);
  EXPECT_TRUE(r.finish());
  v.recipient_secret = *hex_decode(recipient_secret);
  v.ephemeral_secret = *hex_decode(ephemeral_secret);
  v.nonce = *hex_decode(nonce);
  return v;
}

// The result is a view, so the text must outlive its use. A temporary passed within one call
// expression lives long enough.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Both the parse and the record result are dereferenced unchecked, so the argument must be the
// JSON of a well-formed record.
RendezvousCiphertext record_of(std::string_view json) { return *RendezvousCiphertext::from_json(*parse_json(json)); }

class RendezvousCipher : public ::testing::Test {
 protected:
  // The test framework builds a new fixture object for each test, so the file is read again and no
  // test sees another's changes.
  Vector v_ = load_vector();

  RendezvousCiphertext sealed(std::string_view plaintext, std::string_view sender = "dev_sender00000000000000001",
                              std::string_view recipient = "dev_recipient0000000000001") {
    auto c = encrypt_rendezvous(v_.recipient_public_key, sender, recipient, bytes_of(plaintext));
    EXPECT_TRUE(c.has_value());
    // After a failed expectation an empty record is returned, because the calling test goes on and
    // value() must not be asked of an error.
    return c.has_value() ? c.value() : RendezvousCiphertext{};
  }
};

TEST_F(RendezvousCipher, KnownAnswerVectorEncryptsByteForByte) {
  // With the ephemeral secret and the nonce fixed the output is deterministic, which makes an
  // exact comparison possible.
  const auto c = encrypt_rendezvous_with(v_.recipient_public_key, v_.sender, v_.recipient, bytes_of(v_.plaintext),
                                         v_.ephemeral_secret, v_.nonce);
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_EQ(c->to_json(), v_.ciphertext_record);
  // The associated data is also compared on its own, so a mismatch there can be told from a fault
  // in the key or the cipher.
  EXPECT_EQ(rendezvous_aad(v_.sender, v_.recipient), v_.aad);
}

TEST_F(RendezvousCipher, KnownAnswerVectorDecrypts) {
  // Opens the stored record rather than one just encrypted, so an error made the same way in both
  // directions would not go unnoticed.
  const auto plaintext = decrypt_rendezvous(v_.recipient_secret, v_.sender, v_.recipient, record_of(v_.ciphertext_record));
  ASSERT_TRUE(plaintext.has_value()) << plaintext.error().display();
  EXPECT_EQ(plaintext->view(), v_.plaintext);
  EXPECT_EQ(x25519_public_key_text(v_.recipient_secret).value(), v_.recipient_public_key);
}

TEST_F(RendezvousCipher, FreshMessagesRoundTripAndNeverRepeat) {
  const auto a = sealed("hello");
  const auto b = sealed("hello");
  // Equal plaintext, sender and recipient must still give a new ephemeral key and a new nonce.
  // Reusing a key with the same nonce would break the secrecy of this kind of cipher.
  EXPECT_NE(a.ephemeral_public_key, b.ephemeral_public_key);
  EXPECT_NE(a.nonce, b.nonce);
  const auto opened = decrypt_rendezvous(v_.recipient_secret, "dev_sender00000000000000001", "dev_recipient0000000000001", a);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->view(), "hello");
}

TEST_F(RendezvousCipher, DeviceIdsAreBoundAsAssociatedData) {
  const auto c = sealed("bound");
  const auto auth_failed = AgentError::crypto(kRendezvousAuthenticationFailed);
  // The ids are not read from the record; the caller supplies them. Naming a different recipient
  // changes the associated data, so authentication fails.
  EXPECT_EQ(decrypt_rendezvous(v_.recipient_secret, "dev_sender00000000000000001", "dev_someoneelse000000000001", c).error(),
            auth_failed);
  // Swapping the two ids fails as well, so the binding covers the direction and not just the pair.
  EXPECT_EQ(decrypt_rendezvous(v_.recipient_secret, "dev_recipient0000000000001", "dev_sender00000000000000001", c).error(),
            auth_failed);
}

TEST_F(RendezvousCipher, SenderAndRecipientMustDiffer) {
  // Encryption reports equal ids with the plaintext message, while decryption uses the metadata
  // message.
  EXPECT_EQ(encrypt_rendezvous(v_.recipient_public_key, "dev_same", "dev_same", bytes_of("x")).error(),
            AgentError::protocol(kRendezvousPlaintextInvalid));
  // The message was sealed for two different ids, so without the equality check this would end as
  // an authentication failure instead.
  EXPECT_EQ(decrypt_rendezvous(v_.recipient_secret, "dev_same", "dev_same", sealed("x")).error(),
            AgentError::protocol(kRendezvousMetadataInvalid));
}

TEST_F(RendezvousCipher, PlaintextLengthIsOneTo32752Bytes) {
  // Tests both ends of the range: the maximum passes, while one byte more and an empty text are
  // refused with the same message.
  const std::string largest(kRendezvousPlaintextMax, 'a');
  EXPECT_TRUE(encrypt_rendezvous(v_.recipient_public_key, "dev_a", "dev_b", bytes_of(largest)).has_value());
  const std::string too_large(kRendezvousPlaintextMax + 1, 'a');
  EXPECT_EQ(encrypt_rendezvous(v_.recipient_public_key, "dev_a", "dev_b", bytes_of(too_large)).error(),
            AgentError::protocol(kRendezvousPlaintextInvalid));
  EXPECT_EQ(encrypt_rendezvous(v_.recipient_public_key, "dev_a", "dev_b", bytes_of("")).error(),
            AgentError::protocol(kRendezvousPlaintextInvalid));
}

TEST_F(RendezvousCipher, RecipientKeysMustBe32Base64urlBytes) {
  // Characters outside the alphabet and a trailing "=" count as malformed, the latter even though
  // a correct key precedes it. Text that decodes well but to 31 bytes gets the separate length
  // error.
  EXPECT_EQ(encrypt_rendezvous("not base64url!", "dev_a", "dev_b", bytes_of("x")).error(),
            AgentError::protocol(kEncryptionKeyMalformed));
  EXPECT_EQ(encrypt_rendezvous(base64url_encode(std::vector<std::uint8_t>(31, 9)), "dev_a", "dev_b", bytes_of("x")).error(),
            AgentError::protocol(kEncryptionKeyLength));
  EXPECT_EQ(encrypt_rendezvous(v_.recipient_public_key + "=", "dev_a", "dev_b", bytes_of("x")).error(),
            AgentError::protocol(kEncryptionKeyMalformed));
}

TEST_F(RendezvousCipher, EachDecodingStepHasItsOwnRefusal) {
  const auto good = sealed("fields");
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(RendezvousCiphertext&);
    AgentError error;
  };
  const Case cases[] = {
      {"schema", [](RendezvousCiphertext& c) { c.schema = "vqx.rendezvous-ciphertext.v2"; },
       AgentError::protocol(kRendezvousMetadataInvalid)},
      {"algorithm", [](RendezvousCiphertext& c) { c.algorithm = "X25519-CHACHA"; },
       AgentError::protocol(kRendezvousMetadataInvalid)},
      {"ephemeral text", [](RendezvousCiphertext& c) { c.ephemeral_public_key = "***"; },
       AgentError::protocol(kEncryptionKeyMalformed)},
      {"ephemeral length", [](RendezvousCiphertext& c) { c.ephemeral_public_key = base64url_encode(std::string(33, 'k')); },
       AgentError::protocol(kEncryptionKeyLength)},
      {"nonce text", [](RendezvousCiphertext& c) { c.nonce = "AAAA="; }, AgentError::protocol(kRendezvousNonceMalformed)},
      // A 16-byte nonce is a length error, not an authentication failure.
      {"nonce length", [](RendezvousCiphertext& c) { c.nonce = base64url_encode(std::string(16, 'n')); },
       AgentError::protocol(kRendezvousNonceLength)},
      {"ciphertext text", [](RendezvousCiphertext& c) { c.ciphertext = "%%"; },
       AgentError::protocol(kRendezvousCiphertextMalformed)},
      {"tag", [](RendezvousCiphertext& c) {
         // Decoding, flipping one bit of the last byte and encoding again keeps the text well
         // formed and the length unchanged, so authentication is the one step left to fail. The
         // 15-byte case below also decodes, and it is reported as an authentication failure rather
         // than as a length error.
         auto bytes = *base64url_decode(c.ciphertext);
         bytes.back() ^= 0x80;
         c.ciphertext = base64url_encode(bytes);
       },
       AgentError::crypto(kRendezvousAuthenticationFailed)},
      {"too short", [](RendezvousCiphertext& c) { c.ciphertext = base64url_encode(std::string(15, 't')); },
       AgentError::crypto(kRendezvousAuthenticationFailed)},
  };
  for (const auto& c : cases) {
    // Each case changes its own copy, so the message sealed above stays intact for the next one.
    auto changed = good;
    c.change(changed);
    const auto result =
        decrypt_rendezvous(v_.recipient_secret, "dev_sender00000000000000001", "dev_recipient0000000000001", changed);
    // Stops before error() is called on a result that holds a plaintext.
    ASSERT_TRUE(result.has_error()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

TEST_F(RendezvousCipher, AnotherSecretCannotOpenTheMessage) {
  // A well-formed secret of the right length that does not belong to the recipient key: it leads
  // to another shared secret, which shows up as failed authentication.
  std::vector<std::uint8_t> other(32, 0x11);
  EXPECT_EQ(decrypt_rendezvous(other, "dev_sender00000000000000001", "dev_recipient0000000000001", sealed("x")).error(),
            AgentError::crypto(kRendezvousAuthenticationFailed));
}

TEST(RendezvousCiphertextRecord, IsStrictAndWrittenInDeclaredOrder) {
  const std::string text =
      R"({"schema":"s","algorithm":"a","ephemeralPublicKey":"e","nonce":"n","ciphertext":"c"})";
  // One-letter values are accepted because the record checks its shape alone; decrypt_rendezvous
  // is what refuses a foreign schema or algorithm. An added member and a missing one are both
  // refused below.
  const auto record = RendezvousCiphertext::from_json(*parse_json(text));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->to_json(), text);
  EXPECT_FALSE(RendezvousCiphertext::from_json(*parse_json(
      R"({"schema":"s","algorithm":"a","ephemeralPublicKey":"e","nonce":"n","ciphertext":"c","x":"y"})")));
  EXPECT_FALSE(RendezvousCiphertext::from_json(*parse_json(R"({"schema":"s","algorithm":"a","nonce":"n","ciphertext":"c"})")));
}

}  // namespace
}  // namespace vqx
