#pragma once
// The task kit: background tasks, locks, wait groups, one-time set-up, and
// (through the includes) queues with select, timers, tickers and sleeping.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <shared_mutex>

#include "platform/tasks/chan.hpp"
#include "platform/tasks/clock.hpp"
#include "platform/tasks/timer.hpp"

namespace varkel::platform {

using Mutex = std::mutex;
using RWMutex = std::shared_mutex;
using Once = std::once_flag;

// Starts `fn` on a task of its own that nobody joins. Whatever the task
// uses must be owned by it (captured by value or through shared_ptr); a
// WaitGroup tells when a group of such tasks has ended.
void Go(std::function<void()> fn);

// Counts running work; Wait returns once the count is back at zero.
class WaitGroup {
 public:
  void Add(int n = 1);
  void Done();
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long count_ = 0;
};

}  // namespace varkel::platform
