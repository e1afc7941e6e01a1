/*
 * Keeps one small JSON file per verified commit, in a folder per target, and reads them back as a
 * sorted list. Writing goes through a temporary file and a rename, and the reader picks files by
 * extension, so it passes over a record that is still being written. Both directions check ids
 * before they become part of a path.
 */
#include "testservice/recovery_points.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "text/json_object_reader.h"
#include "text/json_value.h"
#include "text/json_writer.h"

namespace vqx::testservice {
namespace {

// Ids become file names: letters, digits, "_" and "-" only.
bool safe_name(std::string_view id) {
  // With "." and "/" excluded, an id such as ".." cannot lead out of the folder.
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::filesystem::path folder_of(const std::filesystem::path& data_directory, std::string_view target_id) {
  return data_directory / "targets" / std::string(target_id) / "recovery-points";
}

}  // namespace

bool record_recovery_point(const std::filesystem::path& data_directory, const RecoveryPoint& point) {
  if (!safe_name(point.commit_id) || !safe_name(point.target_device_id)) return false;
  const auto folder = folder_of(data_directory, point.target_device_id);
  std::error_code error;
  // The error is not tested here: without the folder the file below fails to open, and the flush
  // check returns false.
  std::filesystem::create_directories(folder, error);
  JsonWriter w;
  w.begin_object()
      .member("commitId", point.commit_id)
      .member("repositoryId", point.repository_id)
      .member("agentDeviceId", point.agent_device_id)
      .member("targetDeviceId", point.target_device_id)
      .member("manifestId", point.manifest_id)
      .member("verifiedAt", point.verified_at)
      .end_object();
  // The extension of this name is ".tmp", so recovery_points skips it.
  const auto temporary = folder / (point.commit_id + ".json.tmp");
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << w.take() << "\n";
    if (!file.flush()) return false;
  }
  std::filesystem::rename(temporary, folder / (point.commit_id + ".json"), error);
  return !error;
}

std::vector<RecoveryPoint> recovery_points(const std::filesystem::path& data_directory, std::string_view target_id) {
  std::vector<RecoveryPoint> points;
  if (!safe_name(target_id)) return points;
  std::error_code error;
  // If the folder cannot be opened, for example because nothing was recorded yet, the iterator
  // starts at its end and the list is empty.
  for (const auto& entry : std::filesystem::directory_iterator(folder_of(data_directory, target_id), error)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const auto document = parse_json(text.str());
    if (!document) continue;
    RecoveryPoint point;
    JsonObjectReader r(*document);
    r.required_string("commitId", point.commit_id);
    r.required_string("repositoryId", point.repository_id);
    r.required_string("agentDeviceId", point.agent_device_id);
    r.required_string("targetDeviceId", point.target_device_id);
    r.required_string("manifestId", point.manifest_id);
    r.required_string("verifiedAt", point.verified_at);
    // A record that does not parse or has the wrong shape is left out, and the others are still
    // returned.
    if (r.finish()) points.push_back(std::move(point));
  }
  // Comparing the times as text gives time order as long as they share one format and zone. The
  // commit id settles equal times, so the order does not depend on the directory.
  std::sort(points.begin(), points.end(), [](const RecoveryPoint& a, const RecoveryPoint& b) {
    return std::tie(a.verified_at, a.commit_id) < std::tie(b.verified_at, b.commit_id);
  });
  return points;
}

}  // namespace vqx::testservice
