#include "update/update_client.h"

#include "platform/system_layout.h"

namespace vqx::update {

Result<ControlClient> update_client(const std::filesystem::path& trust_file) {
  VQX_TRY(TrustPin pin, ControlClient::load_trust(trust_file));
  const ServiceOrigins origins = service_origins();
  return ControlClient::create(origins.api, origins.connect, std::move(pin));
}

Result<ReleaseCatalogPayload> published_release_catalog(ControlClient& client) {
  VQX_TRY(auto catalog, client.release_catalog());
  if (!catalog) return AgentError::protocol(kReleaseNotPublished);
  return std::move(*catalog);
}

}  // namespace vqx::update
