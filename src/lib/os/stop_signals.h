// StopSignals: SIGTERM and SIGINT as a request to stop a service (the
// updater's), and a way for the service's own threads to ask the same, both seen by the accepting
// loop as one readable descriptor (a pipe that the signal handler writes a
// byte to), so the loop can wait for a connection and a stop at once.
#pragma once

#include "os/unique_fd.h"

namespace vqx {

class StopSignals {
 public:
  // Installs the handlers; while this object lives, SIGTERM and SIGINT write
  // to the pipe instead of ending the process. Its destructor restores the
  // default actions.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the pipe could not be made.
  bool valid() const { return read_end_.valid(); }
  // Readable once a stop was asked for.
  int descriptor() const { return read_end_.get(); }
  // Asks for a stop from inside the process.
  void request_stop() const;

 private:
  UniqueFd read_end_;
  UniqueFd write_end_;
};

}  // namespace vqx
