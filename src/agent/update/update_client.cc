/*
 * Builds the control clients the update commands use and fetches the release catalog through them.
 * Both factories load the trust pin first, so an unusable trust file fails before a client exists;
 * they differ only in the transport.
 */
#include "agent/update/update_client.h"

#include "client/https_transport.h"
#include "product/system_layout.h"

namespace vqx::update {

Result<ControlClient> update_client(const std::filesystem::path& trust_file) {
  VQX_TRY(TrustPin pin, ControlClient::load_trust(trust_file));
  const ServiceOrigins origins = service_origins();
  return ControlClient::create(origins.api, origins.connect, std::move(pin));
}

Result<ControlClient> package_client(const std::filesystem::path& trust_file) {
  VQX_TRY(TrustPin pin, ControlClient::load_trust(trust_file));
  const ServiceOrigins origins = service_origins();
  VQX_TRY(auto transport, HttpsTransport::create(HttpsClientSettings::package_download()));
  return ControlClient::create(origins.api, origins.connect, std::move(pin), std::move(transport));
}

Result<ReleaseCatalogPayload> published_release_catalog(ControlClient& client) {
  VQX_TRY(auto catalog, client.release_catalog());
  // A fetch can succeed and still bring no catalog; that case becomes an error of its own.
  if (!catalog) return AgentError::protocol(kReleaseNotPublished);
  return std::move(*catalog);
}

}  // namespace vqx::update
