/*
 * Writes, reads back and checks the record of a prepared snapshot. The record is split over two
 * files: the inventory carries the ids and object descriptors, the resume file the date,
 * fingerprints and totals. Writing validates the snapshot and then streams it out; loading decodes
 * the inventory, validates it, lays the resume file over it if there is one, and validates the
 * result again. Lookups work on the object list in memory.
 */
#include "snapshot/prepared_snapshot.h"

#include <algorithm>
#include <unordered_set>

#include "os/clock.h"
#include "os/file_layer.h"
#include "remote_objects/content_id.h"
#include "snapshot/descriptor_json.h"
#include "snapshot/resume_metadata.h"
#include "snapshot/spool_file.h"
#include "snapshot/spool_layout.h"
#include "snapshot/walk_messages.h"
#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx {
namespace {

// All four texts empty is the valid state of an inventory without a resume file; as soon as one is
// set, all must be well formed. The date may lie ahead of `now` by the tolerance, which allows for
// clocks that differ. There is no lower bound, so age alone does not fail this check.
bool resume_fields_valid(const PreparedSnapshot& s, UtcTime now) {
  if (s.prepared_at.empty() && s.source_fingerprint.empty() && s.source_state_fingerprint.empty() &&
      s.preparation_profile.empty()) {
    return true;
  }
  const auto prepared = parse_rfc3339(s.prepared_at);
  if (!prepared) return false;
  return *prepared <= plus_seconds(now, kPreparedAtFutureToleranceSeconds) && is_hex_digest(s.source_fingerprint) &&
         is_hex_digest(s.source_state_fingerprint) && is_hex_digest(s.preparation_profile);
}

// The four keys of snapshot.json, compact, written in pieces so that a large
// inventory never sits in memory twice.
Result<void> append_inventory(NewSpoolFile& file, const PreparedSnapshot& s) {
  // The writer is left right after the "objects" key, so the brackets, the commas and the closing
  // brace are added by hand.
  JsonWriter head;
  head.begin_object()
      .member("schema", s.schema)
      .member("snapshotId", s.snapshot_id)
      .member("manifestId", s.manifest_id)
      .key("objects");
  std::string text = head.take();
  text += '[';
  for (std::size_t i = 0; i < s.objects.size(); ++i) {
    if (i > 0) text += ',';
    JsonWriter item;
    write_descriptor_json(item, s.objects[i]);
    text += item.text();
    // Tested after each whole descriptor, so the buffer exceeds 64 KiB by less than one descriptor
    // before it is written out and reused.
    if (text.size() >= 64 * 1024) {
      VQX_RETURN_IF_ERROR(file.append(text));
      text.clear();
    }
  }
  text += "]}\n";
  return file.append(text);
}

// Optional members of snapshot.json: absent gives the default; present, the JSON type must match.
void optional_text(JsonObjectReader& reader, std::string_view key, std::string& out) {
  if (const JsonValue* value = reader.member(key, false)) {
    if (const std::string* text = value->as_string()) out = *text;
    else reader.fail();
  }
}

void optional_count(JsonObjectReader& reader, std::string_view key, std::uint64_t& out) {
  if (const JsonValue* value = reader.member(key, false)) {
    if (const auto number = value->as_unsigned()) out = *number;
    else reader.fail();
  }
}

// The members of snapshot.json besides its objects, which the parse already
// turned into descriptors one at a time (the member stays, as an empty array).
std::optional<PreparedSnapshot> inventory_from_json(const JsonValue& value, PreparedSnapshot s) {
  JsonObjectReader reader(value);
  reader.required_string("schema", s.schema);
  reader.required_string("snapshotId", s.snapshot_id);
  reader.required_string("manifestId", s.manifest_id);
  (void)reader.member("objects", true);
  // append_inventory() writes none of the members from here on, so they keep their defaults for a
  // file it wrote. When present, they are overwritten by a resume file.
  optional_text(reader, "preparedAt", s.prepared_at);
  optional_text(reader, "sourceFingerprint", s.source_fingerprint);
  optional_text(reader, "sourceStateFingerprint", s.source_state_fingerprint);
  optional_text(reader, "preparationProfile", s.preparation_profile);
  optional_count(reader, "totalFiles", s.total_files);
  optional_count(reader, "totalBytes", s.total_bytes);
  if (const JsonValue* segmented = reader.member("segmentedManifest", false)) {
    if (const bool* flag = segmented->as_bool()) s.segmented_manifest = *flag;
    else reader.fail();
  }
  // Type mismatches recorded through fail() take effect here, so a partly filled `s` is not
  // returned.
  if (!reader.finish()) return std::nullopt;
  return s;
}

Result<PreparedSnapshot> load_inventory(const std::filesystem::path& path) {
  VQX_TRY(const std::string text, read_spool_document(path, kInventoryFileLimit,
                                                       {.unsafe = kInventoryUnsafe, .too_large = kInventoryTooLarge}));
  // An inventory lists every object of a snapshot: its descriptors are decoded
  // as they are read, so a large one is never also held as JSON values whole.
  PreparedSnapshot objects;
  const JsonArrayVisitor visitor{
      .begin = [&](std::size_t count) { objects.objects.reserve(count); },
      .item =
          [&](JsonValue&& item) {
            // An item that does not decode is not added, and the false result tells the parser so.
            auto descriptor = descriptor_from_json(item);
            if (descriptor) objects.objects.push_back(std::move(*descriptor));
            return descriptor.has_value();
          },
  };
  const auto document = parse_json_visiting_array(text, "objects", visitor);
  // After a failed parse `objects` may hold only part of the list, so it is passed on only when
  // there is a document.
  auto snapshot = document ? inventory_from_json(*document, std::move(objects)) : std::nullopt;
  if (!snapshot) return AgentError::encoding(kInventoryMalformed);
  return std::move(*snapshot);
}

// Applies resume.json when it exists. Its absence leaves an inventory without resume fields.
Result<void> apply_resume_metadata(const std::filesystem::path& path, PreparedSnapshot& snapshot) {
  if (path_absent(path)) return ok();
  VQX_TRY(const std::string text, read_spool_document(path, kResumeFileLimit,
                                                       {.unsafe = kResumeUnsafe, .too_large = kResumeUnsafe}));
  const auto document = parse_json(text);
  const auto metadata = document ? ResumeMetadata::from_json(*document) : std::nullopt;
  if (!metadata) return AgentError::encoding(kResumeMalformed);
  // The file must name this very snapshot and manifest; otherwise a resume file from another
  // directory could lend its fingerprints to this inventory.
  if (metadata->schema != kResumeMetadataSchema || metadata->snapshot_id != snapshot.snapshot_id ||
      metadata->manifest_id != snapshot.manifest_id) {
    return AgentError::invalid_input(kResumeInvalid);
  }
  // Assigned only after every check has passed, so a refused file leaves `snapshot` as it was.
  snapshot.prepared_at = metadata->prepared_at;
  snapshot.source_fingerprint = metadata->source_fingerprint;
  snapshot.source_state_fingerprint = metadata->source_state_fingerprint;
  snapshot.preparation_profile = metadata->preparation_profile;
  snapshot.total_files = metadata->total_files;
  snapshot.total_bytes = metadata->total_bytes;
  snapshot.segmented_manifest = metadata->segmented_manifest;
  return ok();
}

}  // namespace

// Judges the record alone and does not look at the object files on disk. The count limit comes
// first, before memory is set aside for the ids and the list is gone through.
Result<void> PreparedSnapshot::validate(UtcTime now) const {
  if (objects.size() > kMaxSnapshotObjects) return AgentError::message(object_limit_message(objects.size()));
  const auto invalid = [] { return AgentError::invalid_input(kInventoryInvalid); };
  if (schema != kPreparedSnapshotSchema || snapshot_id.empty() || snapshot_id.size() > 128 ||
      !is_hex_digest(manifest_id) || objects.empty()) {
    return invalid();
  }
  // Holds views into `objects`, which does not change during this const call. An insert that adds
  // nothing means a repeated content id.
  std::unordered_set<std::string_view> seen;
  seen.reserve(objects.size());
  std::size_t roots = 0;
  for (const ObjectDescriptor& object : objects) {
    if (!valid_descriptor(object) || !seen.insert(object.content_id).second) return invalid();
    if (object.content_id == manifest_id) ++roots;
  }
  // The manifest must itself be one of the listed objects. Repeated ids were refused in the loop,
  // so `roots` is 0 or 1 here, and 0 means the inventory lacks its manifest.
  if (roots != 1 || !resume_fields_valid(*this, now)) return invalid();
  return ok();
}

// Returns a pointer into `objects`, or null when the id is not listed; it is valid only while that
// vector is neither changed nor destroyed.
const ObjectDescriptor* PreparedSnapshot::find_object(std::string_view content_id) const {
  // Inventories are written in content-id order; an inventory in another order is still searched, only slower.
  const auto less = [](const ObjectDescriptor& d, std::string_view id) { return d.content_id < id; };
  const auto it = std::lower_bound(objects.begin(), objects.end(), content_id, less);
  // A miss here is not final, because the scan below decides. An id that is not listed therefore
  // costs a pass over the whole list.
  if (it != objects.end() && it->content_id == content_id) return &*it;
  const auto found = std::find_if(objects.begin(), objects.end(),
                                  [&](const ObjectDescriptor& d) { return d.content_id == content_id; });
  return found == objects.end() ? nullptr : &*found;
}

Result<std::filesystem::path> PreparedSnapshot::object_path(const std::filesystem::path& snapshot_directory,
                                                            std::string_view content_id) const {
  // The id becomes a file name, so only the 64-digit form (no separators, no dots) is ever joined.
  if (!is_hex_digest(content_id) || find_object(content_id) == nullptr) {
    return AgentError::invalid_input(kNotInSnapshot);
  }
  // Only puts the path together; whether the file exists is not checked.
  return snapshot_directory / kObjectsDirectoryName / content_id;
}

// Validation comes before the file is created, so an invalid snapshot leaves no file behind.
Result<void> write_inventory(const std::filesystem::path& path, const PreparedSnapshot& snapshot, UtcTime now) {
  VQX_RETURN_IF_ERROR(snapshot.validate(now));
  VQX_TRY(NewSpoolFile file, NewSpoolFile::create(path));
  VQX_RETURN_IF_ERROR(append_inventory(file, snapshot));
  // The same limit applies when the inventory is loaded, so one that could not be read back is
  // refused before finish().
  if (file.size() > kInventoryFileLimit) return AgentError::invalid_input(kInventoryTooLarge);
  return file.finish();
}

Result<PreparedSnapshot> load_prepared(const std::filesystem::path& snapshot_directory) {
  return load_prepared(snapshot_directory, system_clock().wall_now());
}

// Validates twice: first the inventory alone, so that the resume file is compared with ids already
// checked, then the combined record, because the resume file brings in a date and fingerprints
// that the first pass did not see.
Result<PreparedSnapshot> load_prepared(const std::filesystem::path& snapshot_directory, UtcTime now) {
  VQX_TRY(PreparedSnapshot snapshot, load_inventory(snapshot_directory / kInventoryFileName));
  VQX_RETURN_IF_ERROR(snapshot.validate(now));
  VQX_RETURN_IF_ERROR(apply_resume_metadata(snapshot_directory / kResumeFileName, snapshot));
  VQX_RETURN_IF_ERROR(snapshot.validate(now));
  return snapshot;
}

}  // namespace vqx
