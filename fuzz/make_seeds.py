#!/usr/bin/env python3
"""Seed corpora and dictionaries for the fuzz targets.

Seeds come from the known-answer vectors in tests/data (protected objects,
canonical manifests, the rendezvous key offer) and from the record schemas
named in the sources; each seed starts with the selector byte that picks the
decoder inside its target. The dictionaries hold the JSON member names and
fixed words the decoders look for, so the fuzzer reaches past "unknown member"
refusals quickly. Standard library only.

Usage: make_seeds.py <repository root> <output directory>
"""
import json
import pathlib
import random
import re
import sys

TARGETS = ["fuzz_text_forms", "fuzz_local_records", "fuzz_service_records", "fuzz_signed_payloads",
           "fuzz_rendezvous", "fuzz_protected_object", "fuzz_manifest", "fuzz_fastcdc", "fuzz_release_catalog",
           "fuzz_install_request"]

# Selector byte of each record in fuzz_local_records.cc / fuzz_service_records.cc, with its schema when it has one.
LOCAL_SCHEMAS = {0: "vqx.agent-settings.v1", 1: "vqx.agent-transfer-policy.v1", 2: "vqx.agent-managed-policy.v1",
                 3: "vqx.agent-runtime-status.v1", 4: "vqx.agent-backup-timing.v1",
                 6: "vqx.agent-recovery-ready.v1", 7: "vqx.prepared-resume.v1", 8: "vqx.service-trust.v1",
                 9: "vqx.agent-config.v1", 10: "vqx.prepared-snapshot.v1"}
SERVICE_SCHEMAS = {0: "vqx.service-directory.v1", 1: "vqx.compatibility.v1", 3: "vqx.device-credential.v1",
                   8: "vqx.rendezvous-ciphertext.v1", 9: "vqx.repository-key-offer.v1",
                   10: "vqx.verification-receipt.v1", 15: "vqx.fleet-command.v1", 16: "vqx.fleet-result.v1",
                   19: "vqx.signed-envelope.v1"}
SIGNED_SCHEMAS = {0: "vqx.service-directory.v1", 1: "vqx.compatibility.v1", 2: "vqx.device-credential.v1",
                  3: "vqx.verification-receipt.v1"}

LITERAL = re.compile(r'"([A-Za-z][A-Za-z0-9._:+-]{1,47})"')


def write(directory, name, data):
    directory.mkdir(parents=True, exist_ok=True)
    (directory / name).write_bytes(data)


def dictionary(root, folders):
    """Words of the sources in the given folders under src/ (lib/<module> or a program's folder)."""
    words = set()
    for folder in folders:
        for source in sorted((root / "src" / folder).glob("*.[ch]*")):
            words.update(LITERAL.findall(source.read_text(errors="replace")))
    words.update(["{", "}", "[", "]", ":", ",", "true", "false", "null", "0", "-1", "1e400", "\\u0000", "\\ud800"])
    escaped = (w.replace("\\", "\\\\").replace('"', '\\"') for w in sorted(words))
    return "".join(f'"{w}"\n' for w in escaped)


def schema_seeds(directory, schemas, count):
    for selector in range(count):
        write(directory, f"empty-{selector}", bytes([selector]) + b"{}")
        if selector in schemas:
            document = json.dumps({"schema": schemas[selector]}, separators=(",", ":")).encode()
            write(directory, f"schema-{selector}", bytes([selector]) + document)


# The clock, release host and engine version of fuzz_release_catalog.cc: the
# selector byte 128 puts its clock at the seeds' issue time.
RELEASE_NOW = "2027-01-15T08:00:00Z"
RELEASE_EXPIRY = "2027-01-15T08:05:00Z"
RELEASE_HOST = "releases.vqx.example"


def release_seeds(directory):
    def product(version, name):
        return {"version": version, "url": f"https://{RELEASE_HOST}/{name}/VQX-{name}-{version}.deb",
                "sha256": "ab" * 32, "publishedAt": "2027-01-14T10:00:00.5+01:00", "minimumCompatibleVersion": "0.4.0"}

    def catalog(agent_version):
        return {"schema": "vqx.release-catalog.v1", "issuedAt": RELEASE_NOW, "expiresAt": RELEASE_EXPIRY,
                "products": {"agent": product(agent_version, "Agent"), "target": product("0.4.20", "Target"),
                             "desktop": product("0.4.21", "Desktop")}}

    for name, version in (("newer", "0.5.0"), ("prerelease", "0.5.0-rc.1+build_7"), ("older", "0.4.11"),
                          ("same", "0.4.12-beta.1")):
        write(directory, name, b"\x80" + json.dumps(catalog(version), separators=(",", ":")).encode())
    write(directory, "before-issue", b"\x00" + json.dumps(catalog("0.5.0")).encode())
    write(directory, "after-expiry", b"\xff" + json.dumps(catalog("0.5.0")).encode())


def install_request_seeds(directory):
    path = "/home/ann/.local/state/org.example.vqx-agent/updates/VQX-Agent-0.5.0.deb"
    write(directory, "request", b"\x00" + json.dumps(
        {"schema": "vqx.privileged-update-request.v1", "packagePath": path}, separators=(",", ":")).encode())
    escaped = json.dumps({"packagePath": path, "schema": "vqx.privileged-update-request.v1"}).replace("/", "\\/")
    write(directory, "request-escaped", b"\x00" + escaped.encode())
    # Control characters inside the path, escaped and raw: a NUL before ".deb" among them.
    for name, inside in (("nul", "\\u0000"), ("newline", "\\n"), ("unit-separator", "\\u001f"),
                         ("delete", "\\u007f"), ("raw-tab", "\t"), ("raw-escape", "\x1b")):
        text = ('{"packagePath":"' + path.replace("VQX-Agent-0.5.0.deb", "secret" + inside + ".deb")
                + '","schema":"vqx.privileged-update-request.v1"}')
        write(directory, "request-" + name, b"\x00" + text.encode())
    write(directory, "reason", b"\x01VQX release metadata is invalid")
    write(directory, "long-reason", b"\x01" + ("\u00e9\u2003\U0001f600" * 90).encode())


def main():
    root = pathlib.Path(sys.argv[1])
    out = pathlib.Path(sys.argv[2])
    data = root / "tests" / "data"
    vectors = json.loads((data / "format" / "vectors.json").read_text())
    offer = json.loads((data / "rendezvous" / "key-offer-v1.json").read_text())
    manifest = (data / "format" / "manifest.canonical.json").read_bytes()
    index = (data / "format" / "manifest-index.canonical.json").read_bytes()

    objects = out / "fuzz_protected_object"
    for name in ("chunkObject", "emptyObject", "manifestObject"):
        write(objects, name, b"\x00" + bytes.fromhex(vectors[name]))
    write(objects, "chunk-plaintext", b"\x01" + bytes.fromhex(vectors["chunkPlaintext"])[:4096])

    manifests = out / "fuzz_manifest"
    write(manifests, "manifest", b"\x00" + manifest)
    write(manifests, "index", b"\x01" + index)
    write(manifests, "manifest-root", b"\x02" + manifest)
    write(manifests, "index-root", b"\x03" + index)

    rendezvous = out / "fuzz_rendezvous"
    write(rendezvous, "key-offer-plaintext", b"\x01" + offer["plaintext"].encode())
    for key, value in offer.items():
        if isinstance(value, dict) and value.get("schema") == "vqx.rendezvous-ciphertext.v1":
            write(rendezvous, "ciphertext", b"\x00" + json.dumps(value, separators=(",", ":")).encode())

    schema_seeds(out / "fuzz_local_records", LOCAL_SCHEMAS, 11)
    schema_seeds(out / "fuzz_service_records", SERVICE_SCHEMAS, 20)
    schema_seeds(out / "fuzz_signed_payloads", SIGNED_SCHEMAS, 4)

    texts = out / "fuzz_text_forms"
    samples = [b'{"a":[1,2.5e3,"x\\u00e9",true,null]}', b'{"secret":"AAEC"}', b"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",
               b"00ff10ab", b"2026-01-05T10:20:30.123456789+02:00", vectors["manifestId"].encode(),
               b"0.4.12-beta.1", "\u00a0vqx-invite-ABCD\u2003".encode()]
    for selector, sample in enumerate(samples):
        write(texts, f"sample-{selector}", bytes([selector]) + sample)
    write(texts, "origin", b"\x05https://127.0.0.1:27801")

    rng = random.Random(2020)
    chunking = out / "fuzz_fastcdc"
    for selector in range(5):
        write(chunking, f"random-{selector}", bytes([selector]) + bytes(rng.getrandbits(8) for _ in range(20000)))
    write(chunking, "zeros", b"\x02" + bytes(20000))

    release_seeds(out / "fuzz_release_catalog")
    install_request_seeds(out / "fuzz_install_request")

    for target in TARGETS:
        (out / target).mkdir(parents=True, exist_ok=True)
    records = dictionary(root, ["lib/settings", "lib/config", "lib/snapshot", "lib/protocol"])
    service = dictionary(root, ["lib/protocol", "lib/client", "lib/fleet"])
    for target, text in (("fuzz_local_records", records), ("fuzz_service_records", service),
                         ("fuzz_signed_payloads", service), ("fuzz_rendezvous", service),
                         ("fuzz_manifest", dictionary(root, ["lib/remote_objects"])),
                         ("fuzz_release_catalog", dictionary(root, ["lib/protocol"])),
                         ("fuzz_install_request", dictionary(root, ["updater"]))):
        (out / f"{target}.dict").write_text(text)


if __name__ == "__main__":
    main()
