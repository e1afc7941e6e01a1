// SIGTERM and SIGINT as a request to stop. A backup that simply died on them
// would leave its status "backing-up" until a daemon repaired it; instead the
// signal is noted and the work stops at its next cancel check, recording how
// the run ended. The note is process-wide because a signal is.
#pragma once

namespace vqx {

// From now on SIGTERM and SIGINT set the note instead of ending the process.
// System calls they interrupt are restarted, so blocking I/O is unaffected.
void catch_termination_signals();

// True once SIGTERM or SIGINT arrived after catch_termination_signals.
bool termination_requested();

}  // namespace vqx
