/*
 * Carries the resume fields of a prepared snapshot to disk and back. On the way out, from_prepared
 * copies them, to_json turns them into text and write_resume_metadata stores that text in a new
 * spool file; from_json is the way back from parsed JSON. The member names in to_json and
 * from_json must stay the same, or files written here would no longer be read.
 */
#include "snapshot/resume_metadata.h"

#include "snapshot/prepared_snapshot.h"
#include "snapshot/spool_file.h"
#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx {

// The schema comes from this document's own constant, not from the snapshot, whose schema names a
// different document.
ResumeMetadata ResumeMetadata::from_prepared(const PreparedSnapshot& snapshot) {
  return ResumeMetadata{
      .schema = std::string(kResumeMetadataSchema),
      .snapshot_id = snapshot.snapshot_id,
      .manifest_id = snapshot.manifest_id,
      .prepared_at = snapshot.prepared_at,
      .source_fingerprint = snapshot.source_fingerprint,
      .source_state_fingerprint = snapshot.source_state_fingerprint,
      .preparation_profile = snapshot.preparation_profile,
      .total_files = snapshot.total_files,
      .total_bytes = snapshot.total_bytes,
      .segmented_manifest = snapshot.segmented_manifest,
  };
}

std::string ResumeMetadata::to_json() const {
  JsonWriter writer(JsonWriter::Style::Pretty);
  writer.begin_object()
      .member("schema", schema)
      .member("snapshotId", snapshot_id)
      .member("manifestId", manifest_id)
      .member("preparedAt", prepared_at)
      .member("sourceFingerprint", source_fingerprint)
      .member("sourceStateFingerprint", source_state_fingerprint)
      .member("preparationProfile", preparation_profile)
      .member("totalFiles", total_files)
      .member("totalBytes", total_bytes)
      .member("segmentedManifest", segmented_manifest)
      .end_object();
  return writer.take();
}

// Checks shape only: the members must be there with the right types, but the schema text, the ids
// and the time are not compared with anything here.
std::optional<ResumeMetadata> ResumeMetadata::from_json(const JsonValue& value) {
  JsonObjectReader reader(value);
  ResumeMetadata metadata;
  reader.required_string("schema", metadata.schema);
  reader.required_string("snapshotId", metadata.snapshot_id);
  reader.required_string("manifestId", metadata.manifest_id);
  reader.required_string("preparedAt", metadata.prepared_at);
  reader.required_string("sourceFingerprint", metadata.source_fingerprint);
  reader.required_string("sourceStateFingerprint", metadata.source_state_fingerprint);
  reader.required_string("preparationProfile", metadata.preparation_profile);
  reader.required_unsigned("totalFiles", metadata.total_files);
  reader.required_unsigned("totalBytes", metadata.total_bytes);
  // Absent means false; present, it must be a boolean (null is not one).
  if (const JsonValue* segmented = reader.member("segmentedManifest", false)) {
    if (const bool* flag = segmented->as_bool()) metadata.segmented_manifest = *flag;
    else reader.fail();
  }
  // The reads above do not stop at a failure; the reader remembers it, and this one test turns it
  // into an empty result.
  if (!reader.finish()) return std::nullopt;
  return metadata;
}

Result<void> write_resume_metadata(const std::filesystem::path& path, const ResumeMetadata& metadata) {
  const std::string text = metadata.to_json();
  VQX_TRY(NewSpoolFile file, NewSpoolFile::create(path));
  // A failed append returns at once, so success is reported by finish alone, after both parts are
  // written.
  VQX_RETURN_IF_ERROR(file.append(text));
  VQX_RETURN_IF_ERROR(file.append("\n"));
  return file.finish();
}

}  // namespace vqx
