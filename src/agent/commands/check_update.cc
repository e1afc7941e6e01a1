// check-update: what the signed release catalog says about this engine.
#include "agent/commands/commands.h"
#include "agent/update/update_client.h"
#include "product/build_config.h"
#include "text/json_writer.h"
#include "text/utf8.h"

namespace vqx::cli {
namespace {

constexpr std::string_view kStatusUnencodable = "VQX update status could not be encoded";

}  // namespace

Result<void> check_update_command(CommandContext& context) {
  VQX_TRY(const auto trust, context.options.trust_file());
  VQX_TRY(ControlClient client, update::update_client(trust));
  VQX_TRY(const ReleaseCatalogPayload catalog, update::published_release_catalog(client));
  const ProductRelease& agent = catalog.products.agent;
  // Both strings go from the catalog into JSON, which has to be UTF-8. Bad bytes end the command
  // with an encoding error before anything is printed.
  if (!is_valid_utf8(agent.version) || !is_valid_utf8(agent.published_at)) {
    return AgentError::encoding(kStatusUnencodable);
  }
  JsonWriter status;
  // "updateAvailable" comes from release_is_newer_than, the test download_update_command also
  // starts from, not from comparing the two printed strings. A "latestVersion" that differs from
  // "currentVersion" can therefore stand beside false.
  status.begin_object()
      .member("currentVersion", build::kAgentVersion)
      .member("latestVersion", agent.version)
      .member("publishedAt", agent.published_at)
      .member("updateAvailable", release_is_newer_than(agent, build::kAgentVersion))
      .end_object();
  context.out << status.text() << "\n";
  return ok();
}

}  // namespace vqx::cli
