/*
 * Creates, stores and reloads the keys and certificates the service runs with. On open, a missing
 * signing key file leads to a full new identity: a CA, a server certificate signed by it and an
 * Ed25519 key, all made in memory and then written file by file. Every open, the first included,
 * then reads the signing key back from disk and checks that the TLS files parse. The signing key
 * file is written last and is the sole sign that creation finished, so that order must be kept.
 */
#include "testservice/identity_store.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "crypto/sha256.h"
#include "os/fd_io.h"
#include "os/file_layer.h"
#include "os/private_file.h"
#include "text/base64url.h"
#include "text/concat.h"
#include "text/json_object_reader.h"
#include "text/json_value.h"
#include "text/json_writer.h"
#include "text/secret_json.h"

namespace vqx::testservice {
namespace {

// These deleters let each early return below free its OpenSSL objects.
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Deleter {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using Cert = std::unique_ptr<X509, X509Deleter>;
using Bio = std::unique_ptr<BIO, BioDeleter>;

constexpr const char* kCaKeyFile = "ca-key.pem";
constexpr const char* kCaCertFile = "ca.pem";
constexpr const char* kServerKeyFile = "server-key.pem";
// Holds the server certificate followed by the CA certificate, in that order.
constexpr const char* kServerCertFile = "server.pem";
constexpr const char* kSigningKeyFile = "service-signing-key.json";
constexpr const char* kTrustFile = "trust-v1.json";

// Far more than any key, certificate or document of ours takes.
constexpr std::size_t kIdentityFileLimit = 1 << 20;

constexpr long kCaLifetimeDays = 3650;
// Shorter than the CA's lifetime, so the issuer outlasts the certificate it signs.
constexpr long kServerLifetimeDays = 825;

// Writes beside the target and renames, so a reader never sees half a file.
bool write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  // For "ca.pem" this is ".ca.pem.tmp" in the same directory, which keeps the rename within one
  // file system. A leftover from an interrupted run is removed first, because exclusive creation
  // fails on an existing file.
  const auto temporary = path.parent_path() / concat({".", path.filename().native(), ".tmp"});
  (void)remove_if_present(temporary);
  auto fd = create_exclusive(temporary, mode);
  if (fd.has_error() || write_all(fd->get(), bytes).has_error()) return false;
  // The exact mode whatever the umask: the certificates and trust document are for everyone to read.
  if (set_mode(temporary, mode).has_error() || sync_and_close(*fd).has_error()) return false;
  // Renaming comes after the mode is set and the data synced, so the final name does not appear
  // with the wrong mode or unsynced content.
  return rename_file(temporary, path).has_value();
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  // Asking for one byte beyond the limit tells a file of exactly 1048576 bytes, which is accepted,
  // from a longer one, which is refused instead of being cut short.
  auto text = read_file_prefix(path, kIdentityFileLimit + 1);
  if (text.has_error() || text->size() > kIdentityFileLimit) return std::nullopt;
  return std::move(text).value();
}

// The data pointer belongs to the BIO, so the text is copied out while the BIO still lives.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// No cipher or passphrase is given, so the PEM text holds the key unencrypted; the caller must
// write it with a private mode.
std::optional<std::string> private_key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return std::nullopt;
  return bio_text(bio.get());
}

std::optional<std::string> certificate_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return std::nullopt;
  return bio_text(bio.get());
}

Pkey read_private_key(const std::filesystem::path& path) {
  const auto text = read_file(path);
  if (!text) return nullptr;
  // The BIO reads directly from `text`, which must stay alive until parsing ends. The size fits an
  // int because read_file caps it at 1 MiB.
  Bio bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
  return Pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Parses the first certificate in the file, which in "server.pem" is the server's own. A missing,
// oversized or malformed file gives null.
Cert read_certificate(const std::filesystem::path& path) {
  const auto text = read_file(path);
  if (!text) return nullptr;
  Bio bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
  return Cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Pkey new_tls_key() { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context names issuer and subject, from which values such as "hash" and "keyid:always" are
  // computed. The subject's public key must therefore be set before extensions are added.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not adding worked.
  X509_EXTENSION_free(extension);
  return added;
}

// A version 3 certificate for `key`, issued by `issuer` (itself when null).
Cert new_certificate(EVP_PKEY* key, const char* common_name, long lifetime_days, X509* issuer, EVP_PKEY* issuer_key,
                     bool authority) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  // Clearing the top bit, for example 0xff to 0x7f, keeps the serial within 16 bytes when encoded
  // as a positive DER integer, which would otherwise need a leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* serial_bn = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool serial_set = serial_bn != nullptr && BN_to_ASN1_INTEGER(serial_bn, X509_get_serialNumber(cert.get()));
  BN_free(serial_bn);
  if (!serial_set) return nullptr;

  // This points into the certificate, so the entries added below change its subject in place. It
  // must be filled before it is copied as the issuer name of a self-signed certificate.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("VQX test service"), -1,
                                 -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), lifetime_days * 86400) == nullptr ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return nullptr;
  }
  // A self-signed certificate acts as its own issuer here as well.
  X509* signer = issuer ? issuer : cert.get();
  // The CA's subject key identifier is what the server certificate's authority key identifier
  // refers to, so the CA has to be complete before it issues anything. The names in the
  // alternative name entry are the ones clients can connect by.
  const bool extensions =
      authority ? add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                      add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                      add_extension(cert.get(), signer, NID_subject_key_identifier, "hash")
                : add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
                      add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
                      add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
                      add_extension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") &&
                      add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's length, so success is any positive number, not just 1.
  if (!extensions || X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

// Contains the private seed, from which the whole key pair can be rebuilt; the caller writes it
// with mode 0600.
std::string signing_key_document(const std::string& key_id, const Ed25519SigningKey& key) {
  JsonWriter w(JsonWriter::Style::Pretty);
  w.begin_object().member("keyId", key_id).member("seed", base64url_encode(key.seed().span())).end_object();
  return w.take() + "\n";
}

std::string trust_document(const std::string& key_id, const Ed25519SigningKey& key) {
  JsonWriter w(JsonWriter::Style::Pretty);
  w.begin_object()
      .member("schema", std::string_view("vqx.service-trust.v1"))
      .member("algorithm", std::string_view("Ed25519"))
      .member("keyId", key_id)
      .member("publicKey", base64url_encode(key.public_key()))
      .end_object();
  return w.take() + "\n";
}

// Everything is generated and encoded before the first write, so a failure up to there leaves no
// new files. The returns use the comma operator: `error` is assigned, then false is returned.
bool create_identity(const std::filesystem::path& dir, std::string& error) {
  const Pkey ca_key = new_tls_key();
  const Pkey server_key = new_tls_key();
  if (!ca_key || !server_key) return error = "TLS key generation failed", false;
  const Cert ca = new_certificate(ca_key.get(), "VQX test service CA", kCaLifetimeDays, nullptr, ca_key.get(), true);
  if (!ca) return error = "CA certificate creation failed", false;
  const Cert server =
      new_certificate(server_key.get(), "localhost", kServerLifetimeDays, ca.get(), ca_key.get(), false);
  if (!server) return error = "server certificate creation failed", false;
  auto signing = Ed25519SigningKey::generate();
  if (!signing) return error = "signing key generation failed", false;
  // The id is derived from the public key: the first 16 of the hash's 64 hex digits, so a
  // different key gets a different id in practice.
  const std::string key_id = "vqx-test-" + sha256_hex(signing->public_key()).substr(0, 16);

  const auto ca_key_pem = private_key_pem(ca_key.get());
  const auto server_key_pem = private_key_pem(server_key.get());
  const auto ca_pem = certificate_pem(ca.get());
  const auto server_pem = certificate_pem(server.get());
  if (!ca_key_pem || !server_key_pem || !ca_pem || !server_pem) return error = "PEM encoding failed", false;
  // The signing key goes last: its presence marks a complete identity.
  const bool written = write_file(dir / kCaKeyFile, *ca_key_pem, 0600) && write_file(dir / kCaCertFile, *ca_pem, 0644) &&
                       write_file(dir / kServerKeyFile, *server_key_pem, 0600) &&
                       write_file(dir / kServerCertFile, *server_pem + *ca_pem, 0644) &&
                       write_file(dir / kTrustFile, trust_document(key_id, *signing), 0644) &&
                       write_file(dir / kSigningKeyFile, signing_key_document(key_id, *signing), 0600);
  // Files written before a failure stay behind, but without the signing key the next open()
  // creates a new identity and replaces them.
  if (!written) return error = "identity files could not be written in " + dir.string(), false;
  return true;
}

}  // namespace

std::optional<IdentityStore> IdentityStore::open(const std::filesystem::path& directory, std::string& error) {
  if (create_private_directory(directory).has_error()) {
    error = "data directory " + directory.string() + " cannot be created";
    return std::nullopt;
  }
  std::error_code ec;
  // Only the signing key file is looked for. If it exists while "server.pem" is gone, nothing is
  // regenerated and the TLS check below fails.
  if (!std::filesystem::exists(directory / kSigningKeyFile, ec) && !create_identity(directory, error)) {
    return std::nullopt;
  }

  IdentityStore store;
  store.certificate_file_ = directory / kServerCertFile;
  store.private_key_file_ = directory / kServerKeyFile;
  const auto document_text = read_file(directory / kSigningKeyFile);
  // An unreadable file gives an empty document, which ends in the same error as malformed JSON.
  const SecretJsonDocument document{
      document_text ? parse_secret_json({reinterpret_cast<const std::uint8_t*>(document_text->data()),
                                         document_text->size()})
                    : std::nullopt};
  SecretBytes seed_text;
  bool shaped = false;
  if (document.value) {
    JsonObjectReader r(*document.value);
    r.required_string("keyId", store.key_id_);
    required_secret_string(r, "seed", seed_text);
    shaped = r.finish();
  }
  const auto seed = shaped ? base64url_decode_secret(seed_text.view()) : std::nullopt;
  if (seed) store.signing_key_ = Ed25519SigningKey::from_seed(seed->span());
  // One check covers a failed read, wrong JSON, bad base64url and an unusable seed. It also
  // guarantees that a returned store holds a key, which signing_key() and public_key_text()
  // dereference without asking.
  if (!store.signing_key_) {
    error = "the service signing key in " + directory.string() + " is unreadable";
    return std::nullopt;
  }
  // The parsed objects are dropped at once, since the store keeps only the paths. Parsing them
  // here reports a damaged file at start.
  if (!read_private_key(store.private_key_file_) || !read_certificate(store.certificate_file_)) {
    error = "the TLS identity in " + directory.string() + " is unreadable";
    return std::nullopt;
  }
  return store;
}

std::string IdentityStore::public_key_text() const { return base64url_encode(signing_key_->public_key()); }

}  // namespace vqx::testservice
