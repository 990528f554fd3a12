#pragma once
// Clocks behind every timer, ticker, sleep and timed wait of the task kit.
// Code under test swaps the system clock for a ManualClock so that time only
// moves when the test says so.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace varkel::platform {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time: what timers are measured in.
  virtual TimePoint Now() = 0;
  // Calendar time, for time stamps shown to people.
  virtual WallTime WallNow() = 0;
  // Runs `fn` once, at or after `when`, on a task of the clock's. `fn` must
  // be short and must not block (it puts into queues with TrySend or starts
  // a task). Returns an id for Cancel.
  virtual uint64_t Schedule(TimePoint when, std::function<void()> fn) = 0;
  // True when the call kept a scheduled `fn` from running; false when it has
  // run, is running or was cancelled before.
  virtual bool Cancel(uint64_t id) = 0;
};

// The real clock; its callbacks run on one background task of its own.
std::shared_ptr<Clock> SystemClock();

// The clock that timers use when none is given: the system clock unless a
// test has installed another. Passing nullptr restores the system clock.
std::shared_ptr<Clock> DefaultClock();
void SetDefaultClock(std::shared_ptr<Clock> clock);

// A clock that stands still until Advance moves it. Due callbacks run on the
// task that calls Advance, in time order, outside the clock's lock; one
// scheduled for now or earlier waits for the next Advance (Advance(0) runs it).
class ManualClock : public Clock {
 public:
  ManualClock();
  TimePoint Now() override;
  WallTime WallNow() override;
  uint64_t Schedule(TimePoint when, std::function<void()> fn) override;
  bool Cancel(uint64_t id) override;

  // Moves time forward by `by`, running every callback that falls due.
  void Advance(Duration by);
  // Number of callbacks still waiting; lets a test wait until a task under
  // test has armed its timer before moving time.
  size_t Pending();
  // Those of them that fall due within `within` from now: a timer a test
  // waits for, told apart from others that come and go meanwhile.
  size_t PendingWithin(Duration within);

 private:
  std::mutex mu_;
  TimePoint now_;
  WallTime wall_;
  uint64_t next_id_ = 1;
  // Keyed by (due time, id) so equal times run in scheduling order.
  std::map<std::pair<TimePoint, uint64_t>, std::function<void()>> due_;
  std::map<uint64_t, TimePoint> when_;
};

}  // namespace varkel::platform
