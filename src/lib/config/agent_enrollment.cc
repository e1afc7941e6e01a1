// enroll_as_agent: the client's enrollment of a new device identity, then the
// secrets in the store and the enrollment's record in "config.json".
#include "config/agent_enrollment.h"

#include "client/enrollment.h"
#include "os/utc_time.h"
#include "protocol/device_credential.h"

namespace vqx {

Result<AgentConfig> enroll_as_agent(ControlClient& client, std::string_view invitation, SecretStore& store,
                                 const std::filesystem::path& config_path) {
  if (!invitation_length_acceptable(invitation)) return AgentError::protocol(kEnrollmentInvitationInvalid);
  VQX_TRY(const EnrolledDevice enrolled, client.enroll_device(invitation, kRoleAgent, kPlatformMacos));

  // Items of an earlier enrollment must not outlive it: above all its
  // repository secret, under which this Mac would otherwise go on encrypting
  // and against which it would refuse the new target's key as conflicting.
  store.clear_identity();
  VQX_RETURN_IF_ERROR(store.put_identity(enrolled.signing_seed.span(), enrolled.encryption_secret.span()));

  AgentConfig config;
  config.device_id = enrolled.device.id;
  config.tenant_id = enrolled.device.tenant_id;
  config.repository_id = enrolled.device.repository_id;
  config.role = std::string(kRoleAgent);
  config.signing_public_key = enrolled.credential.signing_public_key;
  config.encryption_public_key = enrolled.credential.encryption_public_key;
  config.api_origin = client.api_origin();
  config.connect_origin = client.connect_origin();
  config.service_key_id = client.trust_pin().key_id;
  config.enrolled_at = format_rfc3339(client.clock().wall_now());
  const auto saved = AgentConfig::save_atomic(config_path, config);
  if (saved.has_error()) {
    store.clear_identity();
    return saved.error();
  }
  return config;
}

}  // namespace vqx
