#!/usr/bin/env python3
"""Writes the known-answer vectors of the repository format into this folder.

Everything here is computed independently of the C++ code, from the standard
library only: HKDF and HMAC with hmac/hashlib, AES-256-GCM written out below
(checked against a published test vector before use), the canonical manifest
with json.dumps, and the FastCDC 2020 cut points with a direct transcription of
the algorithm. Run it from any directory: python3 make_vectors.py
"""
import hashlib
import hmac
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))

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
        s = [s[(i + 4 * (i % 4)) % 16] for i in range(16)]  # shift rows (column-major state)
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

# ------------------------------------------------------------ keys and ids
SECRET = bytes(range(32))
SALT = b"VqX remote repository keys v1"
PRK = hmac.new(SALT, SECRET, hashlib.sha256).digest()


def expand(info):
    # One block suffices for 32 bytes: T(1) = HMAC(PRK, info || 0x01).
    return hmac.new(PRK, info + b"\x01", hashlib.sha256).digest()


CONTENT_ID_KEY = expand(b"content-id-key")
CHUNK_KEY = expand(b"chunk-encryption-key")
MANIFEST_KEY = expand(b"manifest-encryption-key")

LABELS = {
    "chunk": b"VqX chunk content id v1\0",
    "manifest": b"VqX snapshot manifest id v1\0",
    "manifestIndex": b"VqX snapshot manifest index id v1\0",
}


def content_id(label, data):
    return hmac.new(CONTENT_ID_KEY, LABELS[label] + data, hashlib.sha256).digest()


PATTERN = bytes(i % 251 for i in range(5000))
ID_INPUTS = {"empty": b"", "abc": b"abc", "pattern5000": PATTERN}

# ------------------------------------------------------------ objects
NONCE = bytes(range(0xA0, 0xAC))


def encode_object(kind, plaintext, cid, key):
    # Only stored (uncompressed) payloads here: compressed frames depend on the zstd version.
    header = (b"VQXOBJ01" + bytes([1, kind, 0, 0]) + len(plaintext).to_bytes(8, "big") + cid + NONCE
              + (len(plaintext) + 16).to_bytes(8, "big"))
    assert len(header) == 72
    return header + aes256_gcm_seal(key, NONCE, header, plaintext)


CHUNK_PLAINTEXT = b"VQX known-answer chunk\n" * 10

# ------------------------------------------------------------ manifests
ZERO_ID = "00" * 32
manifest = {
    "schema": "vqx.snapshot-manifest.v1",
    "snapshotId": "0123456789abcdef0123456789abcdef",
    "sourceId": "ab" * 32,
    "createdAt": "2026-01-05T10:20:30.123456+00:00",
    "chunkingProfile": "fastcdc-v2020-vqx-1m-v1",
    "entries": [
        {"relativePath": "a/b c/.hidden", "kind": "file", "plaintextLength": 300000,
         "modifiedUnixNanos": 1767608430123456789, "unixMode": 420,
         "chunks": [{"contentId": content_id("chunk", b"first").hex(), "plaintextLength": 262144},
                    {"contentId": content_id("chunk", b"second").hex(), "plaintextLength": 37856}]},
        {"relativePath": "docs", "kind": "directory", "plaintextLength": 0,
         "modifiedUnixNanos": 0, "unixMode": None, "chunks": []},
        {"relativePath": "docs/na\u00efve \"quoted\".txt", "kind": "file", "plaintextLength": 0,
         "modifiedUnixNanos": 5, "unixMode": 0o7777, "chunks": []},
    ],
}
MANIFEST_BYTES = json.dumps(manifest, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
MANIFEST_ID = content_id("manifest", MANIFEST_BYTES)

SEGMENT_LENGTH = 256
segments = [MANIFEST_BYTES[i:i + SEGMENT_LENGTH] for i in range(0, len(MANIFEST_BYTES), SEGMENT_LENGTH)]
index = {
    "schema": "vqx.snapshot-manifest-index.v1",
    "snapshotId": manifest["snapshotId"],
    "sourceId": manifest["sourceId"],
    "createdAt": manifest["createdAt"],
    "chunkingProfile": manifest["chunkingProfile"],
    "totalEntries": len(manifest["entries"]),
    "totalCanonicalLength": len(MANIFEST_BYTES),
    "canonicalSha256": hashlib.sha256(MANIFEST_BYTES).hexdigest(),
    "segmentIds": [content_id("chunk", s).hex() for s in segments],
}
INDEX_BYTES = json.dumps(index, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
INDEX_ID = content_id("manifestIndex", INDEX_BYTES)

# ------------------------------------------------------------ FastCDC 2020
def read_table(name):
    with open(os.path.join(HERE, name)) as f:
        return [int(line, 16) for line in f if line.strip() and not line.startswith("#")]


GEAR = read_table("fastcdc-2020-gear.txt")
assert GEAR == [int.from_bytes(hashlib.md5(bytes([k]) * 64).digest()[:8], "big") for k in range(256)]
MASKS = read_table("fastcdc-2020-masks.txt")
M64 = (1 << 64) - 1
MIN, AVG, MAX = 262144, 1048576, 4194304
BITS = 20
MASK_S, MASK_L = MASKS[BITS + 1], MASKS[BITS - 1]
MASK_S_LS, MASK_L_LS = (MASK_S << 1) & M64, (MASK_L << 1) & M64


def cut(data, start, n):
    if n <= MIN:
        return n
    center = AVG if n >= AVG else n
    limit = min(MAX, n)
    h = 0
    i = MIN // 2
    while i < limit // 2:
        small = i < center // 2
        ms, mls = (MASK_S, MASK_S_LS) if small else (MASK_L, MASK_L_LS)
        p = 2 * i
        h = ((h << 2) + ((GEAR[data[start + p]] << 1) & M64)) & M64
        if h & mls == 0:
            return p
        h = (h + GEAR[data[start + p + 1]]) & M64
        if h & ms == 0:
            return p + 1
        i += 1
    return limit


def chunk_lengths(data):
    lengths, start = [], 0
    while start < len(data):
        n = cut(data, start, min(len(data) - start, MAX))
        lengths.append(n)
        start += n
    return lengths


def stream_bytes(size):
    # SHA-256 in counter mode: block i is SHA-256("vqx-chunk-vector" || i as 8 big-endian bytes).
    out = bytearray()
    i = 0
    while len(out) < size:
        out += hashlib.sha256(b"vqx-chunk-vector" + i.to_bytes(8, "big")).digest()
        i += 1
    return bytes(out[:size])


STREAM_SIZE = 12 * 1024 * 1024
stream = stream_bytes(STREAM_SIZE)
lengths = chunk_lengths(stream)
inserted = stream[:1000] + b"\x5a" + stream[1000:]
inserted_lengths = chunk_lengths(inserted)

# ------------------------------------------------------------ write
vectors = {
    "secret": SECRET.hex(),
    "prk": PRK.hex(),
    "contentIdKey": CONTENT_ID_KEY.hex(),
    "chunkEncryptionKey": CHUNK_KEY.hex(),
    "manifestEncryptionKey": MANIFEST_KEY.hex(),
    "contentIds": [
        {"label": label, "input": name, "id": content_id(label, data).hex()}
        for name, data in ID_INPUTS.items() for label in LABELS
    ],
    "nonce": NONCE.hex(),
    "chunkPlaintext": CHUNK_PLAINTEXT.hex(),
    "chunkObject": encode_object(1, CHUNK_PLAINTEXT, content_id("chunk", CHUNK_PLAINTEXT), CHUNK_KEY).hex(),
    "emptyObject": encode_object(1, b"", content_id("chunk", b""), CHUNK_KEY).hex(),
    "manifestId": MANIFEST_ID.hex(),
    "manifestObject": encode_object(2, MANIFEST_BYTES, MANIFEST_ID, MANIFEST_KEY).hex(),
    "indexSegmentLength": SEGMENT_LENGTH,
    "indexId": INDEX_ID.hex(),
    "chunkStreamSize": STREAM_SIZE,
    "chunkLengths": lengths,
    "chunkLengthsAfterInsertAt1000": inserted_lengths,
}
with open(os.path.join(HERE, "vectors.json"), "w") as f:
    json.dump(vectors, f, indent=2)
    f.write("\n")
with open(os.path.join(HERE, "manifest.canonical.json"), "wb") as f:
    f.write(MANIFEST_BYTES)
with open(os.path.join(HERE, "manifest-index.canonical.json"), "wb") as f:
    f.write(INDEX_BYTES)
print("chunks:", lengths)
print("after insert:", inserted_lengths)
