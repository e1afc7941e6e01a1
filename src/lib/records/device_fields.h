// The field tables of a device as the service describes it: the device
// record enrollment returns and the signed credential. Both carry the same
// run of identity members (tenant, repository, role, platform, two keys).
#pragma once

#include "records/field_table.h"

namespace vqx::records {

template <typename R>
constexpr auto device_identity_fields() {
  return std::tuple{
      field("tenantId", &R::tenant_id),
      field("repositoryId", &R::repository_id),
      field("role", &R::role),
      field("platform", &R::platform),
      field("signingPublicKey", &R::signing_public_key),
      field("encryptionPublicKey", &R::encryption_public_key),
  };
}

template <typename R>
constexpr auto device_fields() {
  return join(std::tuple{field("id", &R::id)}, device_identity_fields<R>(),
              std::tuple{field("createdAt", &R::created_at), field("revokedAt", &R::revoked_at)});
}

template <typename R>
constexpr auto device_credential_fields() {
  return join(std::tuple{field("schema", &R::schema), field("issuedAt", &R::issued_at),
                         field("expiresAt", &R::expires_at), field("deviceId", &R::device_id)},
              device_identity_fields<R>());
}

}  // namespace vqx::records
