#include "os/open_file_limit.h"

#include <sys/resource.h>

#include <climits>

namespace vqx {

void raise_open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  rlim_t wanted = limit.rlim_max;
#if defined(__APPLE__)
  // Darwin refuses a soft limit above OPEN_MAX even when the hard limit is unlimited.
  if (wanted > OPEN_MAX) wanted = OPEN_MAX;
#endif
  if (wanted <= limit.rlim_cur) return;
  limit.rlim_cur = wanted;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

std::uint64_t open_file_soft_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace vqx
