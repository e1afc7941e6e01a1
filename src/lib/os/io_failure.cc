/*
 * Builds Io errors for failed calls; last_io_error must directly follow the failure, since any
 * call between may overwrite errno.
 */
#include "os/io_failure.h"

#include <cerrno>
#include <string>

namespace vqx {

AgentError io_error(int os_error, std::string_view call, std::string_view subject) {
  return AgentError::io(os_error, {std::string(call), std::string(subject)});
}

AgentError last_io_error(std::string_view call, std::string_view subject) {
  const int os_error = errno;  // before anything below can touch it
  return io_error(os_error, call, subject);
}

}  // namespace vqx
