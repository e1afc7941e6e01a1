#!/usr/bin/env python3
"""Writes the known-answer vector of the rendezvous encryption into this folder.

Computed from the standard library only, independently of the C++ code: X25519
as the Montgomery ladder of RFC 7748 (checked against the RFC's own example),
HKDF-SHA-256 with hmac/hashlib, and AES-256-GCM written out below (checked
against a published test vector). Run it from any directory:
python3 make_vector.py
"""
import base64
import hashlib
import hmac
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


# ---------------------------------------------------------------- X25519
P = 2**255 - 19
A24 = 121665


def _decode_scalar(k):
    k = bytearray(k)
    k[0] &= 248
    k[31] &= 127
    k[31] |= 64
    return int.from_bytes(k, "little")


def _decode_u(u):
    u = bytearray(u)
    u[31] &= 127
    return int.from_bytes(u, "little") % P


def x25519(k, u):
    k = _decode_scalar(k)
    x1 = _decode_u(u)
    x2, z2, x3, z3, swap = 1, 0, x1, 1, 0
    for t in range(254, -1, -1):
        kt = (k >> t) & 1
        swap ^= kt
        if swap:
            x2, x3, z2, z3 = x3, x2, z3, z2
        swap = kt
        a, b = (x2 + z2) % P, (x2 - z2) % P
        aa, bb = a * a % P, b * b % P
        e = (aa - bb) % P
        c, d = (x3 + z3) % P, (x3 - z3) % P
        da, cb = d * a % P, c * b % P
        x3 = (da + cb) ** 2 % P
        z3 = x1 * (da - cb) ** 2 % P
        x2 = aa * bb % P
        z2 = e * (aa + A24 * e) % P
    if swap:
        x2, z2 = x3, z3
    return (x2 * pow(z2, P - 2, P) % P).to_bytes(32, "little")


BASE = (9).to_bytes(32, "little")

# RFC 7748 section 6.1.
_ALICE = bytes.fromhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")
_BOB_PUBLIC = bytes.fromhex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f")
assert x25519(_ALICE, BASE).hex() == "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"
assert x25519(_ALICE, _BOB_PUBLIC).hex() == "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"

# ---------------------------------------------------------------- AES-256-GCM
SBOX = [0] * 256


def _init_sbox():
    p = q = 1
    while True:
        p = p ^ ((p << 1) & 0xFF) ^ (0x1B if p & 0x80 else 0)
        q ^= q << 1
        q ^= q << 2
        q ^= q << 4
        q &= 0xFF
        if q & 0x80:
            q ^= 0x09
        x = q ^ ((q << 1) | (q >> 7)) ^ ((q << 2) | (q >> 6)) ^ ((q << 3) | (q >> 5)) ^ ((q << 4) | (q >> 4))
        SBOX[p] = (x ^ 0x63) & 0xFF
        if p == 1:
            break
    SBOX[0] = 0x63


_init_sbox()


def _xtime(a):
    return ((a << 1) ^ 0x1B) & 0xFF if a & 0x80 else a << 1


def _expand_key(key):
    words = [list(key[i:i + 4]) for i in range(0, 32, 4)]
    rcon = 1
    for i in range(8, 60):
        t = list(words[i - 1])
        if i % 8 == 0:
            t = [SBOX[b] for b in t[1:] + t[:1]]
            t[0] ^= rcon
            rcon = _xtime(rcon)
        elif i % 8 == 4:
            t = [SBOX[b] for b in t]
        words.append([a ^ b for a, b in zip(words[i - 8], t)])
    return [sum(words[4 * r:4 * r + 4], []) for r in range(15)]


def _encrypt_block(round_keys, block):
    s = [a ^ b for a, b in zip(block, round_keys[0])]
    for r in range(1, 15):
        s = [SBOX[b] for b in s]
        s = [s[(i + 4 * (i % 4)) % 16] for i in range(16)]
        if r != 14:
            out = []
            for c in range(4):
                a = s[4 * c:4 * c + 4]
                t = a[0] ^ a[1] ^ a[2] ^ a[3]
                out += [a[i] ^ t ^ _xtime(a[i] ^ a[(i + 1) % 4]) for i in range(4)]
            s = out
        s = [a ^ b for a, b in zip(s, round_keys[r])]
    return bytes(s)


def _gf_mult(x, y):
    r = 0xE1 << 120
    z = 0
    v = y
    for i in range(127, -1, -1):
        if (x >> i) & 1:
            z ^= v
        v = (v >> 1) ^ r if v & 1 else v >> 1
    return z


def _ghash(h, aad, ct):
    def blocks(data):
        data = data + b"\0" * (-len(data) % 16)
        return [int.from_bytes(data[i:i + 16], "big") for i in range(0, len(data), 16)]

    y = 0
    for b in blocks(aad) + blocks(ct) + [(len(aad) * 8 << 64) | (len(ct) * 8)]:
        y = _gf_mult(y ^ b, h)
    return y


def aes256_gcm_seal(key, nonce, aad, plaintext):
    rk = _expand_key(key)
    h = int.from_bytes(_encrypt_block(rk, b"\0" * 16), "big")
    j0 = nonce + b"\0\0\0\1"
    ct = bytearray()
    for i in range(0, len(plaintext), 16):
        counter = nonce + (2 + i // 16).to_bytes(4, "big")
        ks = _encrypt_block(rk, counter)
        ct += bytes(a ^ b for a, b in zip(plaintext[i:i + 16], ks))
    s = _ghash(h, aad, bytes(ct))
    tag = (s ^ int.from_bytes(_encrypt_block(rk, j0), "big")).to_bytes(16, "big")
    return bytes(ct) + tag


# Test case 16 of the GCM specification (AES-256, 60-byte plaintext, 20-byte AAD).
_K = bytes.fromhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308")
_P = bytes.fromhex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                   "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39")
_A = bytes.fromhex("feedfacedeadbeeffeedfacedeadbeefabaddad2")
_N = bytes.fromhex("cafebabefacedbaddecaf888")
_C = bytes.fromhex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                   "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
                   "76fc6ece0f4e1768cddf8853bb2d551b")
assert aes256_gcm_seal(_K, _N, _A, _P) == _C, "AES-256-GCM transcription is wrong"

# ---------------------------------------------------------------- HKDF-SHA-256


def hkdf_sha256(salt, ikm, info, length):
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        out += block
        counter += 1
    return out[:length]


# RFC 5869 test case 1.
assert hkdf_sha256(bytes.fromhex("000102030405060708090a0b0c"), b"\x0b" * 22,
                   bytes.fromhex("f0f1f2f3f4f5f6f7f8f9"), 42).hex() == (
    "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865")

# ---------------------------------------------------------------- the vector
INFO = b"VQX rendezvous encryption key v1"
assert len(INFO) == 32

recipient_secret = bytes(range(0x40, 0x60))
ephemeral_secret = bytes(range(0xa0, 0xc0))
nonce = bytes.fromhex("0f1e2d3c4b5a69788796a5b4")
sender = "dev_kattarget000000000000000001"
recipient = "dev_katagent0000000000000000001"
repository_secret = bytes(range(0x00, 0x20))
plaintext = json.dumps({
    "schema": "vqx.repository-key-offer.v1",
    "repositoryId": "repo_kat",
    "repositorySecret": b64url(repository_secret),
    "issuedAt": "2026-01-05T10:20:30+00:00",
}, separators=(",", ":")).encode()

recipient_public = x25519(recipient_secret, BASE)
ephemeral_public = x25519(ephemeral_secret, BASE)
shared = x25519(ephemeral_secret, recipient_public)
assert shared == x25519(recipient_secret, ephemeral_public)
# No salt: HMAC pads the empty key to a block of zeros, as 32 zero bytes would be.
key = hkdf_sha256(b"", shared, INFO, 32)
assert key == hkdf_sha256(b"\0" * 32, shared, INFO, 32)
aad = ("VQX-RENDEZVOUS-V1\n" + sender + "\n" + recipient).encode()
sealed = aes256_gcm_seal(key, nonce, aad, plaintext)

record = json.dumps({
    "schema": "vqx.rendezvous-ciphertext.v1",
    "algorithm": "X25519-AES256GCM-HKDFSHA256-v1",
    "ephemeralPublicKey": b64url(ephemeral_public),
    "nonce": b64url(nonce),
    "ciphertext": b64url(sealed),
}, separators=(",", ":"))

vector = {
    "recipientSecretHex": recipient_secret.hex(),
    "recipientPublicKey": b64url(recipient_public),
    "ephemeralSecretHex": ephemeral_secret.hex(),
    "nonceHex": nonce.hex(),
    "senderDeviceId": sender,
    "recipientDeviceId": recipient,
    "plaintext": plaintext.decode(),
    "repositorySecretHex": repository_secret.hex(),
    "sharedSecretHex": shared.hex(),
    "keyHex": key.hex(),
    "aad": aad.decode(),
    "ciphertextRecord": record,
}
with open(os.path.join(HERE, "key-offer-v1.json"), "w") as f:
    json.dump(vector, f, indent=2)
    f.write("\n")
