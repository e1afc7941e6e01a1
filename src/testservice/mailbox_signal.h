// MailboxSignal: wakes rendezvous polls that wait for an event as soon as this
// process queues one (events queued by other processes are found by the
// waiters' periodic look), and releases every waiter when the service stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vqx::testservice {

class MailboxSignal {
 public:
  void notify() { changed_.notify_all(); }

  // Waits at most `period` for a notification; false once the service stops.
  bool wait_for(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    changed_.wait_for(lock, period);
    return !stopping_;
  }

  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
};

}  // namespace vqx::testservice
