// Every record the agent reads from its state directory, by selector byte:
// settings, transfer and managed policies, runtime status, timing, progress,
// recovery evidence, resume metadata, the trust pin, and the two documents
// read only from files (config.json and snapshot.json) through their loaders.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "config/agent_config.h"
#include "protocol/trust_pin.h"
#include "record_decoding.h"
#include "settings/agent_settings.h"
#include "settings/backup_records.h"
#include "settings/managed_policy.h"
#include "settings/runtime_status.h"
#include "settings/transfer_policy.h"
#include "snapshot/prepared_snapshot.h"
#include "snapshot/resume_metadata.h"

namespace {

// One private folder per fuzzing process for the loaders that only read files.
const std::filesystem::path& scratch() {
  static const std::filesystem::path path = [] {
    auto made = std::filesystem::temp_directory_path() / ("vqx-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made / "snapshot");
    std::filesystem::permissions(made, std::filesystem::perms::owner_all);
    return made;
  }();
  return path;
}

void write_private(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqx;
  const auto [selector, text] = fuzz::select(data, size);
  switch (selector % 11) {
    case 0: fuzz::decode_record<AgentSettings>(text); break;
    case 1: fuzz::decode_record<TransferPolicy>(text); break;
    case 2: fuzz::decode_record<ManagedPolicy>(text); break;
    case 3: fuzz::decode_record<AgentRuntimeStatus>(text); break;
    case 4: fuzz::decode_record<BackupTiming>(text); break;
    case 5: fuzz::decode_record<BackupProgress>(text); break;
    case 6: fuzz::decode_record<RecoveryReadyEvidence>(text); break;
    case 7: fuzz::decode_record<ResumeMetadata>(text); break;
    case 8: fuzz::decode_record<TrustPin>(text); break;
    case 9:
      write_private(scratch() / "config.json", text);
      (void)AgentConfig::load(scratch() / "config.json");
      break;
    default:
      write_private(scratch() / "snapshot" / "snapshot.json", text);
      (void)load_prepared(scratch() / "snapshot");
      break;
  }
  return 0;
}
