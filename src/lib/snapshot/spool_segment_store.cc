/*
 * Serves segment lookups from one prepared snapshot, which it holds by reference and must not
 * outlive: find() yields a descriptor, and read() loads and checks the object it names.
 */
#include "snapshot/spool_segment_store.h"

#include "snapshot/cancel_check.h"
#include "snapshot/spool_objects.h"

namespace vqx {

bool SpoolSegmentStore::cancel_requested() const { return ensure_not_cancelled(cancel_).has_error(); }

const ObjectDescriptor* SpoolSegmentStore::find(std::string_view content_id) const {
  return candidate_.snapshot.find_object(content_id);
}

Result<ProtectedObject> SpoolSegmentStore::read(const ObjectDescriptor& descriptor) {
  return read_validated_spool_object(candidate_.directory, descriptor);
}

}  // namespace vqx
