/*
 * Exercises the envelope that holds one stored object: a 72-byte header, then AES-256-GCM
 * ciphertext ending in a 16-byte tag. Plaintext passes through an optional zstd step, sealing and
 * encoding, then back through decoding and opening, and the results are compared with fixed
 * vectors or with the input. Decoding judges only the shape and limits of the bytes; opening needs
 * the keys and finds changed bytes, wrong lengths and bad frames. Envelopes the protector would
 * not produce come from seal_raw or from patching encoded bytes at fixed offsets.
 */
#include "remote_objects/protected_object.h"

#include <zstd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

#include "crypto/aes256_gcm.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "format_vectors.h"
#include "remote_objects/object_descriptor.h"
#include "remote_objects/object_protector.h"
#include "text/hex.h"

namespace vqx {
namespace {

using test::Bytes;

// Supplies data that zstd cannot shrink, so objects made from it are stored as they are. The check
// is an EXPECT because GoogleTest's ASSERT macros return without a value and cannot be used in a
// function that returns one.
Bytes random_bytes(std::size_t size) {
  Bytes out(size);
  EXPECT_TRUE(fill_secure_random(out));
  return out;
}

// Wraps the bare code in the error type that results carry, so a test compares the whole error and
// not just its code.
AgentError object_error(ObjectError code) { return AgentError::object(code); }

// Copies the nonce of the test vectors into the fixed-size type. The vector's nonce must not be
// longer than ObjectNonce, because std::copy does not check the destination.
ObjectNonce vector_nonce() {
  ObjectNonce nonce{};
  std::copy(test::format_vectors().nonce.begin(), test::format_vectors().nonce.end(), nonce.begin());
  return nonce;
}

Bytes encoded(const ProtectedObject& object) { return object.encode(); }

// Takes the value without looking for an error, so it belongs only where decoding is bound to
// succeed; tests of refused envelopes call decode themselves.
ProtectedObject decoded(const Bytes& bytes) { return ProtectedObject::decode(bytes).value(); }

// An object sealed exactly as given, bypassing the protector's choices, to reach every failure of opening.
Bytes seal_raw(const RepositoryKeys& keys, ObjectKind kind, bool compressed, std::uint64_t plaintext_length,
               const ContentId& id, const Bytes& payload) {
  // A constant nonce is enough here, since opening uses whichever nonce the header carries.
  const ObjectNonce nonce{};
  // The header has to exist before sealing because it is the associated data: the tag covers its
  // flag, lengths and id. The ciphertext length counts the tag, so a 16-byte payload is recorded
  // as 32.
  const ObjectHeader header = build_object_header(kind, compressed, plaintext_length, id, nonce, payload.size() + 16);
  Bytes out(header.begin(), header.end());
  out.resize(kObjectHeaderSize + payload.size() + 16);
  // The key must follow the kind, as it does in opening. With the wrong key a case would end in an
  // authentication error and never reach the later check it is meant for.
  const auto key = kind == ObjectKind::Chunk ? keys.chunk_encryption_key() : keys.manifest_encryption_key();
  EXPECT_TRUE(aes256_gcm_seal(key, nonce, header, payload, std::span(out).subspan(kObjectHeaderSize)));
  return out;
}

// ---------------------------------------------------------------- known answers

TEST(ProtectedObject, ChunkWithFixedNonceMatchesTheKnownAnswer) {
  // Fresh nonces would change the ciphertext on each run, so only the entry point that accepts a
  // nonce can be compared with stored bytes. Comparing as hex keeps a mismatch readable.
  const auto& v = test::format_vectors();
  const RepositoryKeys keys = test::vector_keys();
  const ContentId id = keyed_content_id(keys, ContentIdLabel::Chunk, v.chunk_plaintext);
  ObjectProtector protector;
  const auto object = protector.protect_object_with_nonce_for_testing(keys, ObjectKind::Chunk, id, v.chunk_plaintext,
                                                                      kStandardCompressionPolicy, vector_nonce());
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(hex_encode(object->encoded()), hex_encode(v.chunk_object));

  // Opens the stored vector rather than the object just made, so the reading side is checked
  // against the fixed format independently of the writing side.
  const auto opened = open_chunk(keys, decoded(v.chunk_object));
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(std::ranges::equal(opened->span(), v.chunk_plaintext));
}

// Nothing to encrypt still yields a full envelope: 72 header bytes + 0 ciphertext bytes + 16 tag
// bytes = 88. The empty chunk has an id of its own, computed from zero bytes under the same label.
TEST(ProtectedObject, EmptyPlaintextEncodesToHeaderAndTag) {
  const auto& v = test::format_vectors();
  const RepositoryKeys keys = test::vector_keys();
  const ContentId id = keyed_content_id(keys, ContentIdLabel::Chunk, {});
  const auto object = ObjectProtector().protect_object_with_nonce_for_testing(
      keys, ObjectKind::Chunk, id, {}, kStandardCompressionPolicy, vector_nonce());
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->encoded_length(), 88u);
  EXPECT_EQ(encoded(*object), v.empty_object);
  // The ordinary path draws its own nonce, which changes the bytes but not the length.
  EXPECT_EQ(protect_chunk(keys, {}, kStandardCompressionPolicy)->encoded_length(), 88u);
}

// ---------------------------------------------------------------- protecting

TEST(ProtectedObject, ProtectChunkNamesAndEncryptsTheChunk) {
  const RepositoryKeys keys = test::keys_of(3);
  const Bytes plaintext = random_bytes(10'000);
  const auto object = protect_chunk(keys, plaintext, kStandardCompressionPolicy);
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->kind(), ObjectKind::Chunk);
  // The id is computed from the plaintext, before compression and encryption, so it can be
  // recomputed from the original data alone.
  EXPECT_EQ(object->content_id(), keyed_content_id(keys, ContentIdLabel::Chunk, plaintext));
  EXPECT_EQ(object->plaintext_length(), plaintext.size());
  EXPECT_EQ(object->encoded_length(), kObjectHeaderSize + object->ciphertext().size());
  const auto opened = open_chunk(keys, *object);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(std::ranges::equal(opened->span(), plaintext));
}

// Equal plaintext under equal keys must give an equal id, which lets a repeated chunk be
// recognised, while the ciphertext differs because a new nonce is used for each sealing.
TEST(ProtectedObject, SameChunkTwiceHasTheSameIdAndFreshNonces) {
  const RepositoryKeys keys = test::keys_of(3);
  const Bytes plaintext = random_bytes(5000);
  const auto a = protect_chunk(keys, plaintext, kStandardCompressionPolicy);
  const auto b = protect_chunk(keys, plaintext, kStandardCompressionPolicy);
  EXPECT_EQ(a->content_id(), b->content_id());
  EXPECT_NE(a->nonce(), b->nonce());
  EXPECT_FALSE(std::ranges::equal(a->ciphertext(), b->ciphertext()));
}

// The protector decides per object whether the zstd frame is worth keeping. 1 MiB of zeros shrinks
// to under 1,000 bytes including the header, whereas random bytes save nothing and are sealed
// unchanged, giving 1,048,576 + 16 = 1,048,592 bytes of ciphertext.
TEST(ProtectedObject, ZerosAreStoredCompressedAndRandomBytesAsTheyAre) {
  const RepositoryKeys keys = test::keys_of(3);
  const Bytes zeros(1'048'576, 0);
  const auto compressed = protect_chunk(keys, zeros, kStandardCompressionPolicy);
  EXPECT_TRUE(compressed->compressed());
  EXPECT_LT(compressed->encoded_length(), 1000u);
  EXPECT_TRUE(std::ranges::equal(open_chunk(keys, *compressed)->span(), zeros));

  const Bytes noise = random_bytes(1'048'576);
  const auto stored = protect_chunk(keys, noise, kStandardCompressionPolicy);
  EXPECT_FALSE(stored->compressed());
  EXPECT_EQ(stored->ciphertext().size(), 1'048'576u + 16);
  EXPECT_TRUE(std::ranges::equal(open_chunk(keys, *stored)->span(), noise));
}

// 4,096 bytes: `zeros` leading zero bytes, the rest random. Returns the zstd level-1 frame length.
std::size_t frame_length(const Bytes& data) {
  // ZSTD_compressBound gives the worst-case frame size, so the compression cannot fail for lack of
  // room. Level 1 has to agree with the level of the standard policy, or the savings measured here
  // would not be those the protector sees.
  Bytes frame(ZSTD_compressBound(data.size()));
  return ZSTD_compress(frame.data(), frame.size(), data.data(), data.size(), 1);
}

TEST(ProtectedObject, CompressionMustPayAtLeastTwoPercentAtTheMinimumLength) {
  const RepositoryKeys keys = test::keys_of(3);
  // The minimum length is inclusive: 4,095 zeros stay uncompressed however well they would shrink,
  // and 4,096 are compressed.
  EXPECT_FALSE(protect_chunk(keys, Bytes(4095, 0), kStandardCompressionPolicy)->compressed());
  EXPECT_TRUE(protect_chunk(keys, Bytes(4096, 0), kStandardCompressionPolicy)->compressed());

  // At 4,096 bytes the required saving is ceil(4,096 * 2 %) = 82 bytes, more than the 64-byte floor.
  const Bytes noise = random_bytes(4096);
  bool saw_short_saving = false;
  bool saw_enough_saving = false;
  // Lengthening the run of zeros makes the frame shorter bit by bit, so the loop passes through
  // savings on both sides of 82 without having to know which run gives which saving.
  for (std::size_t zeros = 0; zeros <= 400; ++zeros) {
    Bytes data = noise;
    std::fill_n(data.begin(), zeros, 0);
    // Incompressible data gives a frame longer than the input. Capping the frame at the input
    // length makes the saving 0 then, instead of letting the unsigned subtraction wrap to a huge
    // number.
    const std::size_t saving = data.size() - std::min(frame_length(data), data.size());
    // Only savings near the threshold matter: at 81 bytes the object must stay uncompressed, at 82
    // it must be compressed.
    if (saving < 64 || saving > 100) continue;
    const bool compressed = protect_chunk(keys, data, kStandardCompressionPolicy)->compressed();
    EXPECT_EQ(compressed, saving >= 82) << "saving " << saving;
    (saving >= 82 ? saw_enough_saving : saw_short_saving) = true;
  }
  // Without these two checks the test would pass even if no run of zeros landed in the window on
  // one side of the threshold.
  EXPECT_TRUE(saw_short_saving);
  EXPECT_TRUE(saw_enough_saving);
}

// Both limits are inclusive. protect_chunk applies the chunk limit and protect_object the object
// limit, so one byte more is refused in each case and a chunk of exactly the maximum is accepted.
TEST(ProtectedObject, OversizedPlaintextIsRefused) {
  const RepositoryKeys keys = test::keys_of(3);
  const Bytes chunk(kMaxChunkPlaintext + 1, 1);
  EXPECT_EQ(protect_chunk(keys, chunk, kStandardCompressionPolicy).error(), object_error(ObjectError::TooLarge));
  EXPECT_TRUE(protect_chunk(keys, std::span(chunk).first(kMaxChunkPlaintext), kStandardCompressionPolicy).has_value());
  const Bytes object(kMaxObjectPlaintext + 1);
  // protect_object takes the id as given and does not derive it, so an empty id will do here.
  EXPECT_EQ(protect_object(keys, ObjectKind::Manifest, ContentId{}, object, kStandardCompressionPolicy).error(),
            object_error(ObjectError::TooLarge));
}

// The savings ratio is counted in hundredths of a percent, so 10,000 means 100 % and 10,001 is
// impossible. The zstd level must lie between the library's own minimum and maximum, both of which
// can be asked for at run time.
TEST(ProtectedObject, InvalidCompressionPolicyIsRefused) {
  const RepositoryKeys keys = test::keys_of(3);
  CompressionPolicy ratio = kStandardCompressionPolicy;
  ratio.minimum_savings_ratio = 10'001;
  CompressionPolicy high = kStandardCompressionPolicy;
  high.zstd_level = ZSTD_maxCLevel() + 1;
  CompressionPolicy low = kStandardCompressionPolicy;
  low.zstd_level = ZSTD_minCLevel() - 1;
  for (const auto& policy : {ratio, high, low}) {
    // Even a short plaintext that would never be compressed.
    EXPECT_EQ(protect_chunk(keys, Bytes(10, 1), policy).error(), object_error(ObjectError::InvalidCompressionPolicy));
  }
  // The largest ratio is valid but can never be met: 8,192 zeros would have to shrink to a frame
  // of 0 bytes, so they are stored uncompressed.
  CompressionPolicy edge = kStandardCompressionPolicy;
  edge.minimum_savings_ratio = 10'000;
  edge.zstd_level = ZSTD_maxCLevel();
  EXPECT_FALSE(protect_chunk(keys, Bytes(8192, 0), edge)->compressed());  // nothing saves 100 %
}

TEST(ProtectedObject, ManifestKindUsesTheManifestKey) {
  const RepositoryKeys keys = test::keys_of(3);
  const Bytes plaintext = test::bytes_of("{}");
  const auto object = protect_object(keys, ObjectKind::Manifest, ContentId{}, plaintext, kStandardCompressionPolicy);
  // Two bytes of plaintext are far below the compression minimum, so the payload is the text
  // itself and the output needs exactly 2 bytes, the ciphertext without its tag.
  std::vector<std::uint8_t> payload(2);
  EXPECT_TRUE(aes256_gcm_open(keys.manifest_encryption_key(), object->nonce(), object->header(), object->ciphertext(),
                              payload));
  // Same nonce, header and ciphertext as above: only the key differs, which shows that the kind
  // selects the key.
  EXPECT_FALSE(aes256_gcm_open(keys.chunk_encryption_key(), object->nonce(), object->header(), object->ciphertext(),
                               payload));
}

// ---------------------------------------------------------------- encoding and decoding

TEST(ProtectedObject, DecodingReproducesEveryField) {
  const RepositoryKeys keys = test::keys_of(3);
  // 9,000 zeros are compressed, so the flag is set and the plaintext length differs from the
  // payload length; a decoder that mixed up the two lengths would be noticed.
  const auto object = protect_chunk(keys, Bytes(9000, 0), kStandardCompressionPolicy);
  const auto again = ProtectedObject::decode(object->encoded());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->kind(), object->kind());
  EXPECT_EQ(again->compressed(), object->compressed());
  EXPECT_EQ(again->plaintext_length(), object->plaintext_length());
  EXPECT_EQ(again->content_id(), object->content_id());
  EXPECT_EQ(again->nonce(), object->nonce());
  EXPECT_TRUE(std::ranges::equal(again->ciphertext(), object->ciphertext()));
  EXPECT_EQ(encoded(*again), encoded(*object));
}

// A changed header byte must be caught at one of two places. Decoding refuses it if it breaks the
// shape or a limit, such as the magic or the top byte of a length; otherwise, as with the id or
// nonce, opening fails because the tag covers the header. Flipping the lowest and the highest bit
// tries a small and a large change of each byte.
TEST(ProtectedObject, ChangingAnyHeaderByteIsDetected) {
  const RepositoryKeys keys = test::keys_of(3);
  const auto object = protect_chunk(keys, random_bytes(300), kStandardCompressionPolicy);
  const Bytes original = encoded(*object);
  for (std::size_t i = 0; i < kObjectHeaderSize; ++i) {
    for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
      Bytes changed = original;
      changed[i] ^= flip;
      const auto result = ProtectedObject::decode(changed);
      if (result.has_error()) {
        const ObjectError code = result.error().object_error();
        EXPECT_TRUE(code == ObjectError::InvalidEnvelope || code == ObjectError::TooLarge) << i;
        continue;
      }
      EXPECT_EQ(open_object(keys, *result).error(), object_error(ObjectError::Authentication)) << i;
    }
  }
}

TEST(ProtectedObject, CompressedFlagFlipIsDecodedButNotOpened) {
  const RepositoryKeys keys = test::keys_of(3);
  const auto object = protect_chunk(keys, random_bytes(300), kStandardCompressionPolicy);
  Bytes changed = encoded(*object);
  // Byte 10 is the compression flag. It starts at 0 because 300 bytes are below the compression
  // minimum.
  ASSERT_EQ(changed[10], 0);
  changed[10] = 1;
  const auto result = ProtectedObject::decode(changed);
  ASSERT_TRUE(result.has_value());
  // The error is Authentication and not Compression, so the tag is checked before the flag is
  // acted on and the payload reaches zstd.
  EXPECT_EQ(open_chunk(keys, *result).error(), object_error(ObjectError::Authentication));
}

TEST(ProtectedObject, DecodingRefusesMalformedEnvelopes) {
  const RepositoryKeys keys = test::keys_of(3);
  // 100 random bytes are stored uncompressed, so the good envelope has 72 + 116 = 188 bytes and
  // its ciphertext length field holds 116.
  const Bytes good = encoded(*protect_chunk(keys, random_bytes(100), kStandardCompressionPolicy));
  // Writes a big-endian number by filling the 8 bytes from the last to the first: 256 leaves 1 in
  // the seventh byte and 0 in the eighth. The plaintext length starts at offset 12 and the
  // ciphertext length at 64.
  const auto put_u64 = [](Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) b[at + i] = static_cast<std::uint8_t>(v);
  };
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    ObjectError code;
  };
  // Each case spoils one property of the good envelope. The oversized ciphertext length also
  // disagrees with the bytes present, yet TooLarge is expected, so the limit is tested before the
  // comparison. The 15-byte case sets the length field to match, leaving only the missing room for
  // a 16-byte tag as the reason for refusal.
  const Case cases[] = {
      {"71 bytes", [](Bytes& b) { b.resize(71); }, ObjectError::InvalidEnvelope},
      {"empty", [](Bytes& b) { b.clear(); }, ObjectError::InvalidEnvelope},
      {"magic", [](Bytes& b) { b[0] = 'X'; }, ObjectError::InvalidEnvelope},
      {"version 2", [](Bytes& b) { b[8] = 2; }, ObjectError::InvalidEnvelope},
      {"kind 0", [](Bytes& b) { b[9] = 0; }, ObjectError::InvalidEnvelope},
      {"kind 3", [](Bytes& b) { b[9] = 3; }, ObjectError::InvalidEnvelope},
      {"compressed 2", [](Bytes& b) { b[10] = 2; }, ObjectError::InvalidEnvelope},
      {"reserved", [](Bytes& b) { b[11] = 1; }, ObjectError::InvalidEnvelope},
      {"200 MiB plaintext", [&](Bytes& b) { put_u64(b, 12, 200ull << 20); }, ObjectError::TooLarge},
      {"ciphertext over the limit", [&](Bytes& b) { put_u64(b, 64, kMaxObjectCiphertext + 1); }, ObjectError::TooLarge},
      {"ciphertext length one more than present", [&](Bytes& b) { put_u64(b, 64, b.size() - 72 + 1); },
       ObjectError::InvalidEnvelope},
      {"trailing byte", [](Bytes& b) { b.push_back(0); }, ObjectError::InvalidEnvelope},
      {"ciphertext below 16", [&](Bytes& b) { b.resize(72 + 15); put_u64(b, 64, 15); }, ObjectError::InvalidEnvelope},
  };
  for (const auto& c : cases) {
    Bytes bytes = good;
    c.change(bytes);
    const auto result = ProtectedObject::decode(bytes);
    ASSERT_TRUE(result.has_error()) << c.name;
    EXPECT_EQ(result.error(), object_error(c.code)) << c.name;
  }
  // Limits themselves are accepted by decoding.
  Bytes at_limit = good;
  // The payload still holds only 100 bytes. Decoding accepts that, because the recorded plaintext
  // length is compared with the payload on opening and not before.
  put_u64(at_limit, 12, kMaxObjectPlaintext);
  EXPECT_TRUE(ProtectedObject::decode(at_limit).has_value());
}

// The descriptor's length and SHA-256 cover the whole envelope including the header, so they
// describe the stored bytes and not the plaintext.
TEST(ProtectedObject, DescriptorNamesTheEncodedBytes) {
  const RepositoryKeys keys = test::keys_of(3);
  const auto object = protect_chunk(keys, random_bytes(100), kStandardCompressionPolicy);
  const ObjectDescriptor d = descriptor(*object);
  EXPECT_EQ(d.content_id, object->content_id().to_hex());
  EXPECT_EQ(d.kind, "chunk");
  EXPECT_EQ(d.encoded_length, object->encoded_length());
  EXPECT_EQ(d.sha256, sha256_hex(object->encoded()));
  EXPECT_EQ(descriptor(ObjectKind::Manifest, "ab", test::bytes_of("x")).kind, "manifest");
}

// ---------------------------------------------------------------- opening

TEST(ProtectedObject, OpeningReportsEveryFailure) {
  const RepositoryKeys keys = test::keys_of(3);
  const Bytes text = test::bytes_of("opening failures");
  const ContentId id = keyed_content_id(keys, ContentIdLabel::Chunk, text);
  Bytes frame(ZSTD_compressBound(text.size()));
  // Cuts the worst-case buffer down to the real frame; leftover bytes would become part of the
  // sealed payload.
  frame.resize(ZSTD_compress(frame.data(), frame.size(), text.data(), text.size(), 1));

  struct Case {
    const char* name;
    Bytes encoded;
    ObjectError code;
  };
  // The text is 16 bytes long. Recording 15 for its frame leaves too little room to decompress, a
  // Compression error; recording 17 lets zstd finish but one byte short, an InvalidEnvelope error.
  // Apart from the foreign key, these objects authenticate, so the failure comes from the check
  // behind the tag.
  const Case cases[] = {
      {"stored payload of another length", seal_raw(keys, ObjectKind::Chunk, false, text.size() + 1, id, text),
       ObjectError::InvalidEnvelope},
      {"frame longer than the recorded length", seal_raw(keys, ObjectKind::Chunk, true, text.size() - 1, id, frame),
       ObjectError::Compression},
      {"frame shorter than the recorded length", seal_raw(keys, ObjectKind::Chunk, true, text.size() + 1, id, frame),
       ObjectError::InvalidEnvelope},
      {"not a zstd frame", seal_raw(keys, ObjectKind::Chunk, true, text.size(), id, text), ObjectError::Compression},
      {"sealed with another repository's key", seal_raw(test::keys_of(4), ObjectKind::Chunk, false, text.size(), id, text),
       ObjectError::Authentication},
  };
  for (const auto& c : cases) {
    // Decoding has to succeed in every case, which proves that the fault is visible only once the
    // object is opened.
    const auto object = ProtectedObject::decode(c.encoded);
    ASSERT_TRUE(object.has_value()) << c.name;
    EXPECT_EQ(open_object(keys, *object).error(), object_error(c.code)) << c.name;
  }
  // The well-formed counterparts open.
  EXPECT_TRUE(open_chunk(keys, decoded(seal_raw(keys, ObjectKind::Chunk, true, text.size(), id, frame))).has_value());
  EXPECT_TRUE(open_chunk(keys, decoded(seal_raw(keys, ObjectKind::Chunk, false, text.size(), id, text))).has_value());
}

// open_chunk is stricter than open_object: it also demands the chunk kind, a length within the
// chunk limit and an id that matches the plaintext. Each object here breaks just one of these
// demands.
TEST(ProtectedObject, OpenChunkRefusesManifestsLargeObjectsAndWrongIds) {
  const RepositoryKeys keys = test::keys_of(3);
  const Bytes text = test::bytes_of("not what the id names");
  const auto manifest_kind = protect_object(keys, ObjectKind::Manifest, keyed_content_id(keys, ContentIdLabel::Chunk, text),
                                            text, kStandardCompressionPolicy);
  EXPECT_EQ(open_chunk(keys, *manifest_kind).error(), object_error(ObjectError::InvalidEnvelope));

  // One byte over the chunk limit is still within the object limit, so protect_object seals it
  // although protect_chunk would refuse.
  const Bytes large(kMaxChunkPlaintext + 1, 0);
  const auto large_object = protect_object(keys, ObjectKind::Chunk, keyed_content_id(keys, ContentIdLabel::Chunk, large),
                                           large, kStandardCompressionPolicy);
  EXPECT_EQ(open_chunk(keys, *large_object).error(), object_error(ObjectError::InvalidEnvelope));
  EXPECT_TRUE(open_object(keys, *large_object).has_value());

  // The id belongs to the single byte 1, not to the text. The tag is valid, so only recomputing
  // the id from the opened plaintext reveals the mismatch, which is reported as Authentication
  // too.
  const auto wrong_id = protect_object(keys, ObjectKind::Chunk, keyed_content_id(keys, ContentIdLabel::Chunk, Bytes{1}),
                                       text, kStandardCompressionPolicy);
  EXPECT_EQ(open_chunk(keys, *wrong_id).error(), object_error(ObjectError::Authentication));
  EXPECT_TRUE(open_object(keys, *wrong_id).has_value());
}

TEST(ProtectedObject, TamperedCiphertextFailsAuthentication) {
  const RepositoryKeys keys = test::keys_of(3);
  Bytes bytes = encoded(*protect_chunk(keys, random_bytes(5000), kStandardCompressionPolicy));
  // Tries the first ciphertext byte, one in the middle and the last byte, which lies in the tag.
  // For 5,000 stored bytes the envelope has 5,088, so these are offsets 72, 2,544 and 5,087.
  for (std::size_t at : {kObjectHeaderSize, bytes.size() / 2, bytes.size() - 1}) {
    Bytes changed = bytes;
    changed[at] ^= 0x10;
    EXPECT_EQ(open_chunk(keys, decoded(changed)).error(), object_error(ObjectError::Authentication)) << at;
  }
}

}  // namespace
}  // namespace vqx
